#include "backends/window/picture_scaler.h"

#include <algorithm>

#include "backends/window/screen_texture.h"
#include "platform/screen.h"

namespace varko {

namespace {

// 320 by 240 square pixels' worth.
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 240;

}  // namespace

std::optional<ScaleFilter> scale_filter_named(const std::string& name) {
  if (name == "sharp") return ScaleFilter::kSharp;
  if (name == "nearest") return ScaleFilter::kNearest;
  if (name == "linear") return ScaleFilter::kLinear;
  return std::nullopt;
}

SDL_Rect picture_rect(int w, int h) {
  int width = w, height = h;
  if (static_cast<long>(w) * kPictureHeight > static_cast<long>(h) * kPictureWidth) {
    width = h * kPictureWidth / kPictureHeight;
  } else {
    height = w * kPictureHeight / kPictureWidth;
  }
  return SDL_Rect{(w - width) / 2, (h - height) / 2, width, height};
}

int sharp_multiple(const SDL_Rect& picture) {
  return std::max(1, std::min(picture.w / kScreenWidth, picture.h / kScreenHeight));
}

PictureScaler::~PictureScaler() { release(); }

void PictureScaler::release() {
  if (texture_) SDL_DestroyTexture(texture_);
  texture_ = nullptr;
  renderer_ = nullptr;
  multiple_ = 0;
}

SDL_Texture* PictureScaler::texture(SDL_Renderer* renderer, int multiple) {
  if (texture_ && renderer_ == renderer && multiple_ == multiple) return texture_;
  if (texture_) SDL_DestroyTexture(texture_);
  texture_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kScreenWidth * multiple,
                               kScreenHeight * multiple);
  // A renderer that cannot hold the large one shows plain pixels.
  if (!texture_ && multiple > 1) return texture(renderer, 1);
  renderer_ = renderer;
  multiple_ = multiple;
  return texture_;
}

bool PictureScaler::draw(SDL_Renderer* renderer, const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels,
                         const Palette& palette) {
  int w = kPictureWidth, h = kPictureHeight;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  const SDL_Rect rect = picture_rect(w, h);
  const int multiple = filter_ == ScaleFilter::kSharp ? sharp_multiple(rect) : 1;
  SDL_Texture* screen = texture(renderer, multiple);
  if (!screen) return false;
  upload_screen(screen, pixels, palette, multiple_);
  SDL_SetTextureScaleMode(screen, filter_ == ScaleFilter::kNearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
  SDL_RenderCopy(renderer, screen, nullptr, &rect);
  return true;
}

}  // namespace varko
