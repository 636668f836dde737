#include "backends/window/picture_scaler.h"

#include <algorithm>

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

PictureScaler::~PictureScaler() {
  if (upscaled_) SDL_DestroyTexture(upscaled_);
}

SDL_Texture* PictureScaler::upscaled(SDL_Renderer* renderer, int multiple) {
  if (upscaled_ && upscaled_multiple_ == multiple) return upscaled_;
  if (upscaled_) SDL_DestroyTexture(upscaled_);
  upscaled_ = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, kScreenWidth * multiple,
                                kScreenHeight * multiple);
  upscaled_multiple_ = multiple;
  if (upscaled_) SDL_SetTextureScaleMode(upscaled_, SDL_ScaleModeLinear);
  return upscaled_;
}

void PictureScaler::draw(SDL_Renderer* renderer, SDL_Texture* screen) {
  int w = kPictureWidth, h = kPictureHeight;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  const SDL_Rect rect = picture_rect(w, h);
  if (filter_ == ScaleFilter::kSharp && targets_work_) {
    const int multiple = sharp_multiple(rect);
    SDL_Texture* stage = upscaled(renderer, multiple);
    if (stage && SDL_SetRenderTarget(renderer, stage) == 0) {
      SDL_SetTextureScaleMode(screen, SDL_ScaleModeNearest);
      SDL_RenderCopy(renderer, screen, nullptr, nullptr);
      SDL_SetRenderTarget(renderer, nullptr);
      SDL_RenderCopy(renderer, stage, nullptr, &rect);
      return;
    }
    // A renderer without render targets shows plain nearest pixels.
    targets_work_ = false;
  }
  SDL_SetTextureScaleMode(screen, filter_ == ScaleFilter::kLinear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  SDL_RenderCopy(renderer, screen, nullptr, &rect);
}

}  // namespace varko
