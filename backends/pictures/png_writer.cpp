#include "backends/pictures/png_writer.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace varko {

namespace {

// The file is written beside the target and renamed over it only when whole:
// a shot that fails leaves the target as it was, and what is not a regular
// file (a device, a FIFO, a folder) is never touched.
template <typename Failed>
void write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes, const Failed& failed) {
  if (path.empty() || path.back() == '/') throw failed("not a file name");
  struct stat old {};
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) throw failed("not a regular file");
  if (!exists && errno != ENOENT) throw failed(std::strerror(errno));
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = folder + "." + base + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw failed(std::strerror(errno));
  mode_t mode = 0;
  if (exists) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  int failure = 0;
  std::size_t done = 0;
  while (done < bytes.size() && failure == 0) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : ENOSPC;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && std::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
    throw failed(std::strerror(failure));
  }
}

}  // namespace

uint8_t widen_level(uint8_t level) {
  const int v = level > 63 ? 63 : level;
  return static_cast<uint8_t>((v * 255 + 31) / 63);
}

void write_indexed_png(const std::string& path, const uint8_t* pixels, int width, int height, const Palette& palette) {
  std::array<uint8_t, 256 * 3> colours{};
  for (std::size_t k = 0; k < palette.size(); ++k) {
    colours[3 * k] = widen_level(palette[k].r);
    colours[3 * k + 1] = widen_level(palette[k].g);
    colours[3 * k + 2] = widen_level(palette[k].b);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = 256;
  const auto failed = [&path](const std::string& why) {
    return std::runtime_error(path + ": cannot write the screenshot (" + why + ")");
  };
  // Made in memory first: libpng's own file writer removes the path when it
  // fails, whatever the path was.
  // Encoded once, into room for the largest such image.
  std::vector<uint8_t> bytes(PNG_IMAGE_PNG_SIZE_MAX(image));
  png_alloc_size_t size = bytes.size();
  const bool made = png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, width, colours.data()) != 0;
  if (made) bytes.resize(size);
  if (!made) {
    const std::string why = image.message[0] ? image.message : "write failed";
    png_image_free(&image);
    throw failed(why);
  }
  write_whole_file(path, bytes, failed);
}

void write_screen_png(const std::string& path, const Screen& screen) {
  write_indexed_png(path, screen.pixels().data(), kScreenWidth, kScreenHeight, screen.palette());
}

}  // namespace varko
