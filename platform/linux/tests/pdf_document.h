// Small PDF documents for the renderer's tests.
#pragma once

#include <cstdint>
#include <vector>

namespace tervo::test {

// A one-page PDF of width x height points: a red square over the left half
// of the page, the page rotated by `rotate` degrees.
std::vector<std::uint8_t> make_pdf(double width, double height, int rotate = 0);

// A one-page PDF whose page draws a form that draws the one below it ten
// times, `depth` levels deep: 10^depth fills from a file of a few KiB.
std::vector<std::uint8_t> make_pdf_bomb(int depth = 9);

}  // namespace tervo::test
