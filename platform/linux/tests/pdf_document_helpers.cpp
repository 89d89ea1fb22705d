/*
 * Builds small PDF files in memory, with no PDF library, so that tests control each object in
 * them. Both makers list object bodies in order and hand them to write_pdf, which numbers them by
 * position and adds the cross-reference table and trailer. References such as "4 0 R" are written
 * by hand, so moving an object in a list means changing the references to it.
 */
#include "platform/linux/tests/pdf_document.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace tervo::test {

namespace {

// The document of these objects, numbered from 1, the first the catalog.
std::vector<std::uint8_t> write_pdf(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the first digit of "N 0
    // obj".
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The count is one more than the objects because entry 0 is the head of the free list.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char line[32];
    // The format requires entries of exactly 20 bytes, so the space before the newline must stay.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return {pdf.begin(), pdf.end()};
}

std::string stream_object(const std::string& dictionary, const std::string& content) {
  // Length counts the content alone, not the newline before endstream.
  return "<< " + dictionary + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

}  // namespace

std::vector<std::uint8_t> make_pdf(double width, double height, int rotate) {
  const std::string content = "1 0 0 rg 0 0 " + std::to_string(width / 2) + " " + std::to_string(height) + " re f";
  return write_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) +
          "] /Rotate " + std::to_string(rotate) + " /Contents 4 0 R >>",
      stream_object("", content),
  });
}

std::vector<std::uint8_t> make_pdf_bomb(int depth) {
  // Objects 1-3: catalog, pages, page; 4: the page's content; 5 + k: form k.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << /F" +
          std::to_string(depth) + " " + std::to_string(5 + depth) + " 0 R >> >> >>",
      stream_object("", "/F" + std::to_string(depth) + " Do"),
  };
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]";
  // Form 0, object 5, is the only one that paints.
  objects.push_back(stream_object(form, "0 0 1 rg 10 10 100 100 re f"));
  // Form k is object 5 + k and draws form k - 1, object 4 + k. With depth 2 the page draws object
  // 7, which draws object 6 ten times, and that draws object 5 ten times: 100 fills.
  for (int k = 1; k <= depth; ++k) {
    std::string content;
    // q and Q restore the matrix, so the scaling does not build up across the ten draws.
    for (int i = 0; i < 10; ++i) content += "q 0.99 0 0 0.99 1 1 cm /F" + std::to_string(k - 1) + " Do Q\n";
    objects.push_back(stream_object(
        form + " /Resources << /XObject << /F" + std::to_string(k - 1) + " " + std::to_string(4 + k) + " 0 R >> >>",
        content));
  }
  return write_pdf(objects);
}

}  // namespace tervo::test
