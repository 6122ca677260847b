/*
 * Breaks text into lines that fit a width, measuring every candidate with the painter's Width.
 * Words are joined with one blank while the joined line fits. A word wider than a whole line is
 * cut into heads by FittingHead until its rest fits, and that rest starts the next line.
 */
#include "updater/app/text_painter.h"

namespace kivu::app {

namespace {

// The longest head of `word` that fits `width`, cut after a separator when there is one;
// at least one character, so that wrapping always moves on.
std::size_t FittingHead(const std::u16string& word, int width, const TextPainter& painter) {
    std::size_t fits = 1;
    while (fits < word.size() && painter.Width(word.substr(0, fits + 1)) <= width) ++fits;
    if (fits == word.size()) return fits;
    // Searching from fits - 1 looks only inside the fitting head, and a separator at index 0 is
    // refused. For example, "/usr/lib/x" with fits 6 ("/usr/l") finds '/' at 4, so the head is
    // "/usr/".
    const std::size_t separator = word.find_last_of(u"/\\", fits - 1);
    return separator != std::u16string::npos && separator > 0 ? separator + 1 : fits;
}

}  // namespace

std::vector<std::u16string> WrapText(const std::u16string& text, int width, const TextPainter& painter) {
    std::vector<std::u16string> lines;
    std::u16string line;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t blank = text.find(u' ', at);
        std::u16string word = text.substr(at, blank == std::u16string::npos ? std::u16string::npos : blank - at);
        at = blank == std::u16string::npos ? text.size() : blank + 1;
        // Runs of blanks yield empty words, which are skipped, so several blanks wrap like one.
        if (word.empty()) continue;
        const std::u16string joined = line.empty() ? word : line + u' ' + word;
        if (painter.Width(joined) <= width) {
            line = joined;
            continue;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        line.clear();
        // This ends because each head is at least one character long.
        while (painter.Width(word) > width) {
            const std::size_t head = FittingHead(word, width, painter);
            lines.push_back(word.substr(0, head));
            word.erase(0, head);
        }
        line = std::move(word);
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace kivu::app
