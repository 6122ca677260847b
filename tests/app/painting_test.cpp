#include "updater/app/painting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/os.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_dialog_host.h"
#include "updater/app/frame_composer.h"

namespace kivu::app {
namespace {

// Pictures made in memory, by file name.
class FakeDecoder final : public PictureDecoder {
public:
    std::unique_ptr<Picture> Decode(const std::u16string& path) override {
        ++decodes;
        const std::string name = platform::Utf16ToUtf8(path.substr(path.find_last_of(u"/\\") + 1));
        auto found = pictures.find(name);
        if (found == pictures.end()) return nullptr;
        return std::make_unique<Picture>(found->second);
    }
    static Picture Solid(int w, int h, std::uint32_t argb, bool alpha = false) {
        return Picture{w, h, alpha, std::vector<std::uint32_t>(static_cast<std::size_t>(w * h), argb)};
    }
    std::map<std::string, Picture> pictures;
    int decodes = 0;
};

// Every character 6 pixels wide, lines 14 high; what is drawn is kept.
class FakeText final : public TextPainter {
public:
    struct Line {
        int x, y;
        std::u16string text;
        std::uint32_t rgb;
    };
    int LineHeight() const override { return 14; }
    int Width(const std::u16string& text) const override { return 6 * static_cast<int>(text.size()); }
    void Draw(Canvas&, int x, int y, const std::u16string& text, std::uint32_t rgb) const override {
        drawn.push_back({x, y, text, rgb});
    }
    mutable std::vector<Line> drawn;
};

constexpr std::uint32_t kBack = 0xFF101010, kMouseIcon = 0xFF00A000, kDongleIcon = 0xFF0000A0, kBar = 0xFF404040,
                        kStartColour = 0xFF2080F0, kPassColour = 0xFF20C040, kFailColour = 0xFFD02020;

class PaintingTest : public ::testing::Test {
protected:
    void SetUp() override {
        decoder_.pictures["main.png"] = FakeDecoder::Solid(480, 300, kBack);
        decoder_.pictures["mouse.png"] = FakeDecoder::Solid(10, 10, kMouseIcon);
        decoder_.pictures["dongle.png"] = FakeDecoder::Solid(10, 10, kDongleIcon);
        decoder_.pictures["bar.png"] = FakeDecoder::Solid(300, 12, kBar);
        // The filled bar: each column's colour says which column of the picture it is.
        Picture over{400, 12, false, {}};
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 400; ++x) over.pixels.push_back(0xFF000000u | static_cast<std::uint32_t>(x));
        }
        decoder_.pictures["over.png"] = over;
        decoder_.pictures["start.png"] = FakeDecoder::Solid(4, 4, kStartColour);
        decoder_.pictures["pass.png"] = FakeDecoder::Solid(4, 4, kPassColour);
        decoder_.pictures["fail.png"] = FakeDecoder::Solid(4, 4, kFailColour);
        // Quadrants: red, green / blue, and a half-transparent white.
        decoder_.pictures["quad.png"] = Picture{2, 2, true, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF}};
        dialog_.programFolder = u"/skin/";
        dialog_.skinDocument.SetText(
            u"<S><OBJECT><EXIT>E,440,8,20,20,quad.png,X</EXIT><PROGRESS>P,20,250,300,12,bar.png,P</PROGRESS>"
            u"<PROGRESS_OVER>O,0,0,1,1,over.png,P</PROGRESS_OVER><BUTTON_START>S,120,200,90,40,start.png,S</"
            u"BUTTON_START>"
            u"<BUTTON_PASS>S,120,200,90,40,pass.png,S</BUTTON_PASS><BUTTON_FAIL>S,120,200,90,40,fail.png,S</"
            u"BUTTON_FAIL>"
            u"</OBJECT><MOUSE><ICON>I,30,40,120,120,mouse.png,I</ICON></MOUSE>"
            u"<DONGLE><ICON>I,30,40,120,120,dongle.png,I</ICON></DONGLE></S>");
        ASSERT_TRUE(dialog_.skinDocument.Parse());
        dialog_.skinFace = config::ReadSkinFace(dialog_.skinDocument);
        dialog_.progressArea = {20, 250, 320, 262};
        background_ = LoadSkinBitmap(decoder_, u"/skin/Image/main.png", nullptr, nullptr);
    }
    void Paint() { PaintFace(canvas_, cache_, background_.get(), dialog_); }

    FakeDecoder decoder_;
    PictureCache cache_{decoder_};
    SoftwareCanvas canvas_{480, 300};
    test::TestDialogHost host_;
    ota::UpdateEngine engine_{{u"Test\\paint-p", u"Test\\paint-f"}};
    CCustomMainDlg dialog_{host_, engine_, u"/skin/"};
    std::unique_ptr<Picture> background_;
};

TEST_F(PaintingTest, ProgressBarAtZeroThirtySevenAndHundred) {
    EXPECT_EQ(FilledRight({20, 0, 320, 0}, 37), 131);
    struct Case {
        int percent;
        int filledRight;
    } cases[] = {{0, 20}, {37, 131}, {100, 320}};
    for (const Case& c : cases) {
        dialog_.shownPercent = c.percent;
        Paint();
        EXPECT_EQ(canvas_.At(19, 255), kBack) << c.percent;
        if (c.filledRight > 20) {
            // The over picture's own columns, unscaled: column k at x = 20 + k.
            EXPECT_EQ(canvas_.At(20, 255), 0xFF000000u) << c.percent;
            EXPECT_EQ(canvas_.At(c.filledRight - 1, 255), 0xFF000000u | static_cast<std::uint32_t>(c.filledRight - 21));
        } else {
            EXPECT_EQ(canvas_.At(20, 255), kBar);
        }
        if (c.filledRight < 320) {
            EXPECT_EQ(canvas_.At(c.filledRight, 255), kBar) << c.percent;
        }
    }
    dialog_.shownPercent = 101;  // drawn modulo 101
    Paint();
    EXPECT_EQ(dialog_.shownPercent, 101);  // painting only paints
    EXPECT_EQ(canvas_.At(20, 255), kBar);
}

TEST_F(PaintingTest, ItemsAreScaledAndBlended) {
    Paint();
    // The 2x2 exit picture scaled into 20x20 at (440, 8): quadrants of 10x10.
    EXPECT_EQ(canvas_.At(440, 8), 0xFFFF0000u);
    EXPECT_EQ(canvas_.At(459, 8), 0xFF00FF00u);
    EXPECT_EQ(canvas_.At(440, 27), 0xFF0000FFu);
    // Half-transparent white over the dark background.
    const std::uint32_t blended = canvas_.At(459, 27);
    EXPECT_EQ(blended, 0xFF000000u | 0x888888u) << std::hex << blended;
    EXPECT_EQ(canvas_.At(460, 8), kBack);
    // The mouse icon, 10x10 scaled to 120x120.
    EXPECT_EQ(canvas_.At(30, 40), kMouseIcon);
    EXPECT_EQ(canvas_.At(149, 159), kMouseIcon);
    EXPECT_EQ(canvas_.At(150, 159), kBack);
}

TEST_F(PaintingTest, StartPassFailAndTheDevicePictures) {
    struct Case {
        std::int32_t state;
        std::uint32_t colour;
    } cases[] = {{Idle, kStartColour}, {Pressed, kStartColour}, {Passed, kPassColour}, {Failed, kFailColour}};
    for (const Case& c : cases) {
        dialog_.buttonState = c.state;
        dialog_.startEnabled = false;
        Paint();
        EXPECT_EQ(canvas_.At(150, 220), c.colour) << c.state;
        // The outcome enables Start when it is shown (see the dialog's tests), not its picture.
        EXPECT_FALSE(dialog_.startEnabled) << c.state;
    }
    dialog_.settings.DEVICE = 1;
    Paint();
    EXPECT_EQ(canvas_.At(60, 60), kDongleIcon);
    dialog_.settings.DEVICE = 2;
    Paint();
    EXPECT_EQ(canvas_.At(60, 60), kDongleIcon);
}

TEST_F(PaintingTest, TransparentPartsOfTheMainPictureShowBlack) {
    Picture main = FakeDecoder::Solid(480, 300, 0xFF336699, true);
    main.pixels[0] = 0x00FFFFFF;  // a fully transparent corner
    main.pixels[1] = 0x80FF8000;  // half transparent
    decoder_.pictures["main.png"] = main;
    int width = 0, height = 0;
    background_ = LoadSkinBitmap(decoder_, u"/skin/Image/main.png", &width, &height);
    EXPECT_EQ(width, 480);
    EXPECT_EQ(height, 300);
    Paint();
    EXPECT_EQ(canvas_.At(0, 0), 0xFF000000u);
    EXPECT_EQ(canvas_.At(1, 0), 0xFF804000u);
    EXPECT_EQ(canvas_.At(2, 0), 0xFF336699u);
    EXPECT_EQ(LoadSkinBitmap(decoder_, u"/skin/Image/missing.png", &width, &height), nullptr);
    EXPECT_EQ(width, 0);
}

TEST(WrapText, AtBlanksThenAfterPathSeparatorsThenAnywhere) {
    const FakeText text;  // 5 characters in 30 pixels
    struct Case {
        std::u16string text;
        std::vector<std::u16string> lines;
    } cases[] = {
        {u"", {}},
        {u"ab cd ef", {u"ab cd", u"ef"}},
        {u"a  b", {u"a b"}},
        {u"see /ab/cdefg/h", {u"see", u"/ab/", u"cdefg", u"/h"}},
        {u"abcdefghijkl", {u"abcde", u"fghij", u"kl"}},
        {u"C:\\ab\\cd", {u"C:\\", u"ab\\cd"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WrapText(c.text, 30, text), c.lines) << platform::Utf16ToUtf8(c.text);
        for (const std::u16string& line : WrapText(c.text, 30, text)) EXPECT_LE(text.Width(line), 30);
    }
}

// The window's words go into the skin's area for them, in its colour, instead of the text
// pictures under it; a face with nothing to say, or a host without a font, draws the pictures.
TEST_F(PaintingTest, WordsTakeThePlaceOfTheTextPicturesUnderThem) {
    constexpr std::uint32_t kHint = 0xFF777777;
    decoder_.pictures["hint.png"] = FakeDecoder::Solid(4, 4, kHint);
    dialog_.skinDocument.SetText(
        u"<S><MOUSE><TEXT_4>T,160,150,280,22,hint.png,T</TEXT_4><TEXT_5>T,160,176,280,22,hint.png,T</TEXT_5></MOUSE>"
        u"<OBJECT><STATUS>S,160,176,280,22,#123456,S</STATUS></OBJECT></S>");
    ASSERT_TRUE(dialog_.skinDocument.Parse());
    dialog_.skinFace = config::ReadSkinFace(dialog_.skinDocument);
    dialog_.statusArea = config::ReadWordsArea(dialog_.skinDocument, config::SkinLayout::kStatus, 0);
    EXPECT_EQ(dialog_.statusArea.rgb, 0x123456u);
    FakeText text;
    const auto paint = [&](const TextPainter* painter) {
        PaintFace(canvas_, cache_, background_.get(), dialog_, painter);
    };

    paint(&text);  // idle: nothing to say
    EXPECT_TRUE(text.drawn.empty());
    EXPECT_EQ(canvas_.At(200, 180), kHint);

    dialog_.buttonState = Passed;
    dialog_.RefreshWords();
    paint(nullptr);
    EXPECT_EQ(canvas_.At(200, 180), kHint);
    paint(&text);
    ASSERT_EQ(text.drawn.size(), 1u);
    EXPECT_EQ(text.drawn[0].text, u"The update is complete.");
    EXPECT_EQ(text.drawn[0].x, 160);
    EXPECT_EQ(text.drawn[0].y, 180);  // the middle of a one-line area
    EXPECT_EQ(text.drawn[0].rgb, 0x123456u);
    EXPECT_EQ(canvas_.At(200, 180), kBack);
    EXPECT_EQ(canvas_.At(200, 155), kHint);  // TEXT_4 lies outside the area
}

// The face is painted from the items parsed when the skin was loaded: the document is not read
// again at each paint.
TEST_F(PaintingTest, TheFaceComesFromTheSkinAsItWasLoaded) {
    Paint();
    const SoftwareCanvas loaded = canvas_;
    dialog_.skinDocument.SetText(u"<S><OBJECT><BUTTON_START>S,0,0,480,300,fail.png,S</BUTTON_START></OBJECT></S>");
    ASSERT_TRUE(dialog_.skinDocument.Parse());
    Paint();
    int differences = 0;
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 480; ++x) differences += canvas_.At(x, y) != loaded.At(x, y) ? 1 : 0;
    }
    EXPECT_EQ(differences, 0);
}

// The first frame decodes only what the idle face shows; each picture once for the window's life.
TEST_F(PaintingTest, PicturesAreDecodedWhenFirstShownAndOnce) {
    dialog_.shownPercent = 0;
    for (int i = 0; i < 25; ++i) Paint();
    EXPECT_EQ(cache_.decodes(), 4u);  // mouse icon, exit, bar, start; items without a value load nothing
    dialog_.shownPercent = 40;
    dialog_.buttonState = Passed;
    for (int i = 0; i < 25; ++i) Paint();
    EXPECT_EQ(cache_.decodes(), 6u);  // and the filled bar's picture, PASS
}

// What the first frame draws, decoded ahead of it: the main picture, the device's layers, the
// bar and the button, without the filled bar's picture (empty at first) or PASS and FAIL.
TEST(IdleFacePictures, TheFirstFramesPicturesForTheSkinAndTheDevice) {
    test::TempDir dir;
    dir.Write(
        "Image/Skin.xml",
        "<SKIN><MAINSCREENNEW><Main>bg.png</Main></MAINSCREENNEW>"
        "<MOUSE><ICON>I,1,1,2,2,m.png,I</ICON><TEXT_2>T,1,1,2,2,mt.png,T</TEXT_2></MOUSE>"
        "<DONGLE><ICON>I,1,1,2,2,d.png,I</ICON></DONGLE>"
        "<OBJECT><EXIT>X,1,1,2,2,x.png,X</EXIT><PROGRESS>P,1,1,2,2,p.png,P</PROGRESS>"
        "<PROGRESS_OVER>O,1,1,2,2,o.png,O</PROGRESS_OVER><BUTTON_START>S,1,1,2,2,s.png,S</BUTTON_START>"
        "<BUTTON_PASS>S,1,1,2,2,ok.png,S</BUTTON_PASS><BUTTON_FAIL>S,1,1,2,2,no.png,S</BUTTON_FAIL></OBJECT></SKIN>");
    const std::u16string folder = dir.Folder() + u"Image" + platform::kPathSeparator;
    const auto names = [&](const std::vector<std::u16string>& paths) {
        std::vector<std::string> out;
        for (const std::u16string& path : paths) out.push_back(platform::Utf16ToUtf8(path.substr(folder.size())));
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(IdleFacePictures(dir.Folder())), (Names{"bg.png", "m.png", "mt.png", "x.png", "p.png", "s.png"}));
    dir.Write("UpdataSetting.xml", "<SETTING><INFO><DEVICE>1</DEVICE></INFO></SETTING>");
    EXPECT_EQ(names(IdleFacePictures(dir.Folder())), (Names{"bg.png", "d.png", "x.png", "p.png", "s.png"}));
    std::filesystem::remove(dir.path() / "Image" / "Skin.xml");
    EXPECT_TRUE(IdleFacePictures(dir.Folder()).empty());
}

// The window repaints only what the dialog invalidated: the same operations clipped to an area
// must give exactly the pixels of a full paint there, and leave every other pixel alone. The
// clips cut through the scaled, blended EXIT picture and the button as well as the bar.
TEST_F(PaintingTest, APaintClippedToAnAreaEqualsAFullPaintThere) {
    const config::Rect clips[] = {
        dialog_.progressArea, {0, 0, 480, 300}, {445, 10, 455, 27}, {100, 190, 200, 260}, {-5, -5, 3, 3}};
    for (const config::Rect& clip : clips) {
        dialog_.shownPercent = 20;
        dialog_.buttonState = Idle;
        Paint();
        const SoftwareCanvas before = canvas_;
        dialog_.shownPercent = 63;
        dialog_.buttonState = Passed;
        canvas_.SetClip(clip);
        canvas_.Clear();
        Paint();
        canvas_.ClearClip();
        SoftwareCanvas full(480, 300);
        PaintFace(full, cache_, background_.get(), dialog_);
        int differences = 0;
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 480; ++x) {
                const bool inside = clip.Contains(x, y);
                differences += canvas_.At(x, y) != (inside ? full.At(x, y) : before.At(x, y)) ? 1 : 0;
            }
        }
        EXPECT_EQ(differences, 0) << clip.left << "," << clip.top;
    }
}

// A window's framebuffer lent to the composer gets the very pixels of a frame composed in
// memory of its own, row by row at its stride, and nothing in the padding beyond each row.
TEST_F(PaintingTest, AFrameComposedIntoALentFramebufferEqualsOneComposedApart) {
    dialog_.skinRead = true;
    dialog_.shownPercent = 37;
    const auto compose = [&](FrameComposer& composer) {
        int width = 0, height = 0;
        composer.LoadBackground(u"/skin/Image/main.png", width, height);
        composer.Resize(width, height);
        return composer.Compose(dialog_);
    };
    FrameComposer apart(decoder_);
    compose(apart);
    constexpr int kStride = 480 + 7;
    constexpr std::uint32_t kPadding = 0x12345678;
    std::vector<std::uint32_t> framebuffer(static_cast<std::size_t>(kStride) * 300, kPadding);
    FrameComposer lent(decoder_);
    lent.Lend(framebuffer.data(), 480, 300, kStride);
    EXPECT_EQ(compose(lent), (config::Rect{0, 0, 480, 300}));
    ASSERT_EQ(lent.canvas().data(), framebuffer.data());
    int differences = 0, padding = 0;
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < kStride; ++x) {
            const std::uint32_t pixel = framebuffer[static_cast<std::size_t>(y * kStride + x)];
            if (x < 480)
                differences += pixel != apart.canvas().At(x, y) ? 1 : 0;
            else
                padding += pixel != kPadding ? 1 : 0;
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(padding, 0);
    // The same framebuffer again is no new one; a repaint that changes nothing presents nothing.
    lent.Lend(framebuffer.data(), 480, 300, kStride);
    lent.Invalidate(dialog_.progressArea);
    EXPECT_TRUE(lent.Compose(dialog_).Empty());
    // A copy of the lent canvas keeps its pixels after the framebuffer changes.
    const SoftwareCanvas copy = lent.canvas();
    std::fill(framebuffer.begin(), framebuffer.end(), 0u);
    EXPECT_EQ(copy.At(100, 100), apart.canvas().At(100, 100));
    // Asked for another size than the framebuffer's, the composer paints in memory of its own.
    lent.Resize(400, 250);
    lent.Compose(dialog_);
    EXPECT_NE(lent.canvas().data(), framebuffer.data());
    EXPECT_EQ(lent.canvas().width(), 400);
}

// Without a skin the page is composed at the window's real size, which the system's dialog
// font decides: it reaches the right edge (no black strip) and its X is where a click closes.
TEST_F(PaintingTest, ThePageWithoutASkinFillsTheWindowItIsGiven) {
    dialog_.skinRead = false;
    for (const int width : {kTemplateWidth, 541, 400}) {
        FrameComposer composer(decoder_);
        composer.Resize(width, kTemplateHeight);
        composer.Compose(dialog_);
        const SoftwareCanvas& page = composer.canvas();
        ASSERT_EQ(page.width(), width);
        const std::uint32_t background = page.At(10, kTemplateHeight - 2);
        EXPECT_EQ(page.At(width - 1, kTemplateHeight - 1), background) << width;
        EXPECT_EQ(page.At(width - 1, 0), background) << width;
        const config::Rect close = FallbackCloseArea(width);
        EXPECT_NE(page.At(close.left + 1, close.top + 1), background) << width;
        EXPECT_EQ(page.At(close.left - 1, close.top + 1), background) << width;
    }
    // Its words wrap within the window's margins, the long path of the skin file too.
    dialog_.programFolder = u"/a/long/program/folder/" + std::u16string(60, u'x') + u"/";
    for (const int width : {kTemplateWidth, 300}) {
        FakeText title, body;
        FrameComposer composer(decoder_);
        composer.Resize(width, kTemplateHeight);
        composer.Compose(dialog_, {&title, &body});
        ASSERT_FALSE(body.drawn.empty());
        std::u16string said;
        for (const FakeText::Line& line : body.drawn) {
            EXPECT_GE(line.x, 18);
            EXPECT_LE(line.x + body.Width(line.text), width - 18) << platform::Utf16ToUtf8(line.text);
            said += line.text;
        }
        EXPECT_NE(said.find(std::u16string(60, u'x')), std::u16string::npos);
        EXPECT_EQ(said.find(u"--headless"), std::u16string::npos);
    }
}

}  // namespace
}  // namespace kivu::app
