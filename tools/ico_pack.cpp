// Packs the game's PNG icons into one Windows .ico file, each size kept as
// the PNG it is (which every Windows since Vista reads), for the program's
// icon resource:
//   varko_ico_pack OUT.ico IN.png...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void put16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

uint32_t big32(const std::string& bytes, std::size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: varko_ico_pack OUT.ico IN.png...\n");
    return 2;
  }
  std::vector<std::string> images;
  for (int k = 2; k < argc; ++k) {
    std::ifstream in(argv[k], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The signature, then IHDR with the width and height.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0 ||
        big32(bytes, 16) == 0 || big32(bytes, 16) > 256 || big32(bytes, 20) == 0 || big32(bytes, 20) > 256) {
      std::fprintf(stderr, "varko_ico_pack: %s is not a PNG of at most 256 by 256\n", argv[k]);
      return 1;
    }
    images.push_back(std::move(bytes));
  }
  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon
  put16(out, static_cast<unsigned>(images.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const std::string& image : images) {
    // 256 is written as 0.
    out += static_cast<char>(big32(image, 16) & 0xff);
    out += static_cast<char>(big32(image, 20) & 0xff);
    out += '\0';  // no palette
    out += '\0';
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<uint32_t>(image.size()));
    put32(out, offset);
    offset += static_cast<uint32_t>(image.size());
  }
  for (const std::string& image : images) out += image;
  const std::string temp = std::string(argv[1]) + ".part";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!file.flush()) {
      std::fprintf(stderr, "varko_ico_pack: cannot write %s\n", temp.c_str());
      std::remove(temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "varko_ico_pack: cannot write %s\n", argv[1]);
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
