// SPDX-License-Identifier: MIT
// lh5_buffer [FILE]: encodes a buffer (FILE's bytes, or a built-in text)
// as an LH5 stream, decodes it again and checks that it came back whole.
// Exit status 0 when it did.
#include <kolt/archiver/api/raw_codec.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::uint8_t> data;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "lh5_buffer: cannot read %s\n", argv[1]);
      return 1;
    }
  } else {
    const char text[] = "The quick brown fox jumps over the lazy dog. ";
    for (int i = 0; i < 200; ++i) data.insert(data.end(), text, text + sizeof text - 1);
  }
  try {
    using kolt::api::Method;
    std::vector<std::uint8_t> stream = kolt::api::encode(Method::kLh5, data);
    std::vector<std::uint8_t> back(data.size());  // a caller's buffer of the original size
    std::size_t n = kolt::api::decode(Method::kLh5, stream, back);
    std::printf("%zu bytes -> %zu bytes of LH5 -> %zu bytes\n", data.size(), stream.size(), n);
    if (n != data.size() || back != data) {
      std::fprintf(stderr, "lh5_buffer: round trip differs\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lh5_buffer: %s\n", e.what());
    return 1;
  }
  return 0;
}
