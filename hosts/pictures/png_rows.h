// The common kinds of PNG picture read a row at a time, straight into the picture: 8 bits a
// channel, RGB with no transparent colour or RGBA, not interlaced (what skins are made of). A
// whole-image reader keeps the inflated file and the unfiltered image besides the picture, and
// every page of fresh memory costs start-up time: the first frame waits for these pictures.
#pragma once

#include <vector>

#include "updater/app/canvas.h"

namespace kivu::pictures {

// Fills `picture`, which has the header's size, from the PNG file's bytes `png` (its signature
// checked by the caller). False, with the picture's pixels unspecified, when the file is of
// another kind or broken: the general reader then decides what it holds.
bool DecodeCommonPng(const std::vector<unsigned char>& png, app::Picture& picture);

}  // namespace kivu::pictures
