// Small PDF documents for the renderer's tests.
#pragma once

#include <cstdint>
#include <vector>

namespace tervo::test {

// A one-page PDF of width x height points: a red square over the left half
// of the page, the page rotated by `rotate` degrees.
std::vector<std::uint8_t> make_pdf(double width, double height, int rotate = 0);

}  // namespace tervo::test
