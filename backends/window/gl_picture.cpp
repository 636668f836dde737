/*
 * Draws the game's screen of palette indices into a window with OpenGL ES 2, the fragment shader
 * doing both the colour lookup and the scaling. start builds the context, the program, a quad and
 * four textures; draw uploads what has changed and draws the quad, and present swaps it onto the
 * window. The scaling comes from plan, which stores the picture scaler's taps in two textures one
 * texel high and runs again when the picture's size or the filter changes. Texture units 0 to 3
 * stay bound to screen, palette, columns and rows, so an upload need only select its unit.
 */
#include "backends/window/gl_picture.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "backends/pictures/png_writer.h"

// SDL's own copy of the headers, and no prototypes: every function is
// taken from the context's driver, on the desktop and in the browser alike.
#define SDL_USE_BUILTIN_OPENGL_DEFINITIONS 1
#define GL_GLES_PROTOTYPES 0
#include <SDL_opengles2.h>

namespace varko {

namespace {

// 320 by 240 square pixels' worth.
constexpr int kPictureWidth = 320;
// 200 game lines over 240 rows make a game pixel 1.2 times as tall as it is wide. output_size
// falls back on this size while there is no window.
constexpr int kPictureHeight = 240;

// The corners are given in clip space already, so the quad fills whatever viewport draw has set.
constexpr const char* kVertexShader = R"(
attribute vec2 corner;
void main() { gl_Position = vec4(corner, 0.0, 1.0); }
)";

// Each picture pixel from the two columns and two rows its taps name, in
// whole numbers as the picture scaler sums them: a blend's weight of 256
// parts, its result rounded down. Every value stays far below 2^24, so
// highp floats hold them exactly.
constexpr const char* kFragmentShader = R"(
precision highp float;
uniform sampler2D screen;   // 320 by 200 palette indices
uniform sampler2D palette;  // 256 by 1 colours
uniform sampler2D columns;  // a tap per picture column: first (low, high byte), second - first, weight
uniform sampler2D rows;     // a tap per picture row, from the top
uniform vec2 size;          // the picture's, in pixels
uniform vec2 origin;        // its lower left corner in the drawable
float byte(float v) { return floor(v * 255.0 + 0.5); }
vec3 colour(float x, float y) {
  float index = byte(texture2D(screen, vec2((x + 0.5) / 320.0, (y + 0.5) / 200.0)).r);
  vec3 c = texture2D(palette, vec2((index + 0.5) / 256.0, 0.5)).rgb;
  return floor(c * 255.0 + 0.5);
}
vec3 blend(vec3 a, vec3 b, float weight) { return floor((a * (256.0 - weight) + b * weight) / 256.0); }
void main() {
  vec2 at = floor(gl_FragCoord.xy - origin);
  vec4 column = floor(texture2D(columns, vec2((at.x + 0.5) / size.x, 0.5)) * 255.0 + 0.5);
  vec4 row = floor(texture2D(rows, vec2((size.y - at.y - 0.5) / size.y, 0.5)) * 255.0 + 0.5);
  float x0 = column.r + 256.0 * column.g, x1 = x0 + column.b;
  float y0 = row.r + 256.0 * row.g, y1 = y0 + row.b;
  // Most pixels lie inside one game pixel: one colour, no blend. A
  // renderer without a graphics card pays for every texture read.
  vec3 top = colour(x0, y0);
  if (column.a > 0.0) top = blend(top, colour(x1, y0), column.a);
  if (row.a > 0.0) {
    vec3 bottom = colour(x0, y1);
    if (column.a > 0.0) bottom = blend(bottom, colour(x1, y1), column.a);
    top = blend(top, bottom, row.a);
  }
  gl_FragColor = vec4(top / 255.0, 1.0);
}
)";

// A line of taps as texels. A weight of 256 is the second line whole.
std::vector<uint8_t> tap_texels(const std::vector<PictureScaler::Tap>& taps) {
  // Each tap becomes four bytes: the first line's low and high byte, the step to the second line,
  // and the weight. First 300, second 301, weight 64 gives 44, 1, 1, 64, and the shader gets 300
  // back as 44 + 256 * 1. The step has one byte, so the second line may not come before the first.
  std::vector<uint8_t> out;
  out.reserve(taps.size() * 4);
  for (PictureScaler::Tap tap : taps) {
    // 256 does not fit a byte and would wrap to 0, showing the first line in place of the second.
    // So 7, 8, 256 turns into 8, 8, 0.
    if (tap.weight >= 256) tap = {tap.second, tap.second, 0};
    out.push_back(static_cast<uint8_t>(tap.first & 0xFF));
    out.push_back(static_cast<uint8_t>(tap.first >> 8));
    out.push_back(static_cast<uint8_t>(tap.second - tap.first));
    out.push_back(static_cast<uint8_t>(tap.weight));
  }
  return out;
}

}  // namespace

// The driver's functions, by the signatures of OpenGL ES 2.
struct GlPicture::Functions {
  // GL_APIENTRYP carries the calling convention of the platform's driver, which differs from the
  // compiler's default on 32-bit Windows.
  void(GL_APIENTRYP ActiveTexture)(GLenum);
  void(GL_APIENTRYP AttachShader)(GLuint, GLuint);
  void(GL_APIENTRYP BindAttribLocation)(GLuint, GLuint, const GLchar*);
  void(GL_APIENTRYP BindBuffer)(GLenum, GLuint);
  void(GL_APIENTRYP BindTexture)(GLenum, GLuint);
  void(GL_APIENTRYP BufferData)(GLenum, GLsizeiptr, const void*, GLenum);
  void(GL_APIENTRYP Clear)(GLbitfield);
  void(GL_APIENTRYP ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
  void(GL_APIENTRYP CompileShader)(GLuint);
  GLuint(GL_APIENTRYP CreateProgram)();
  GLuint(GL_APIENTRYP CreateShader)(GLenum);
  void(GL_APIENTRYP DeleteBuffers)(GLsizei, const GLuint*);
  void(GL_APIENTRYP DeleteProgram)(GLuint);
  void(GL_APIENTRYP DeleteShader)(GLuint);
  void(GL_APIENTRYP DeleteTextures)(GLsizei, const GLuint*);
  void(GL_APIENTRYP Disable)(GLenum);
  void(GL_APIENTRYP DrawArrays)(GLenum, GLint, GLsizei);
  void(GL_APIENTRYP EnableVertexAttribArray)(GLuint);
  void(GL_APIENTRYP GenBuffers)(GLsizei, GLuint*);
  void(GL_APIENTRYP GenTextures)(GLsizei, GLuint*);
  void(GL_APIENTRYP GetProgramInfoLog)(GLuint, GLsizei, GLsizei*, GLchar*);
  void(GL_APIENTRYP GetProgramiv)(GLuint, GLenum, GLint*);
  void(GL_APIENTRYP GetShaderInfoLog)(GLuint, GLsizei, GLsizei*, GLchar*);
  void(GL_APIENTRYP GetShaderiv)(GLuint, GLenum, GLint*);
  GLint(GL_APIENTRYP GetUniformLocation)(GLuint, const GLchar*);
  void(GL_APIENTRYP LinkProgram)(GLuint);
  void(GL_APIENTRYP PixelStorei)(GLenum, GLint);
  void(GL_APIENTRYP ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
  void(GL_APIENTRYP ShaderSource)(GLuint, GLsizei, const GLchar* const*, const GLint*);
  void(GL_APIENTRYP TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  void(GL_APIENTRYP TexParameteri)(GLenum, GLenum, GLint);
  void(GL_APIENTRYP TexSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);
  void(GL_APIENTRYP Uniform1i)(GLint, GLint);
  void(GL_APIENTRYP Uniform2f)(GLint, GLfloat, GLfloat);
  void(GL_APIENTRYP UseProgram)(GLuint);
  void(GL_APIENTRYP VertexAttribPointer)(GLuint, GLint, GLenum, GLboolean, GLsizei, const void*);
  void(GL_APIENTRYP Viewport)(GLint, GLint, GLsizei, GLsizei);

  // False with the first name the driver lacks.
  bool load(std::string& missing) {
    // A miss does not end the loading: every pointer is still set, to null where the driver has no
    // such function, and the first name missed is the one reported.
    bool whole = true;
    const auto take = [&](auto& function, const char* name) {
      // The cast takes its type from the field, so each signature is written once, in the
      // declarations above.
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(SDL_GL_GetProcAddress(name));
      if (!function && whole) {
        whole = false;
        missing = name;
      }
    };
    take(ActiveTexture, "glActiveTexture");
    take(AttachShader, "glAttachShader");
    take(BindAttribLocation, "glBindAttribLocation");
    take(BindBuffer, "glBindBuffer");
    take(BindTexture, "glBindTexture");
    take(BufferData, "glBufferData");
    take(Clear, "glClear");
    take(ClearColor, "glClearColor");
    take(CompileShader, "glCompileShader");
    take(CreateProgram, "glCreateProgram");
    take(CreateShader, "glCreateShader");
    take(DeleteBuffers, "glDeleteBuffers");
    take(DeleteProgram, "glDeleteProgram");
    take(DeleteShader, "glDeleteShader");
    take(DeleteTextures, "glDeleteTextures");
    take(Disable, "glDisable");
    take(DrawArrays, "glDrawArrays");
    take(EnableVertexAttribArray, "glEnableVertexAttribArray");
    take(GenBuffers, "glGenBuffers");
    take(GenTextures, "glGenTextures");
    take(GetProgramInfoLog, "glGetProgramInfoLog");
    take(GetProgramiv, "glGetProgramiv");
    take(GetShaderInfoLog, "glGetShaderInfoLog");
    take(GetShaderiv, "glGetShaderiv");
    take(GetUniformLocation, "glGetUniformLocation");
    take(LinkProgram, "glLinkProgram");
    take(PixelStorei, "glPixelStorei");
    take(ReadPixels, "glReadPixels");
    take(ShaderSource, "glShaderSource");
    take(TexImage2D, "glTexImage2D");
    take(TexParameteri, "glTexParameteri");
    take(TexSubImage2D, "glTexSubImage2D");
    take(Uniform1i, "glUniform1i");
    take(Uniform2f, "glUniform2f");
    take(UseProgram, "glUseProgram");
    take(VertexAttribPointer, "glVertexAttribPointer");
    take(Viewport, "glViewport");
    return whole;
  }
};

// Call this before the window is created: SDL chooses the window's pixel format by these
// attributes, and start's context takes its profile and version from them.
void gl_picture_attributes() {
  // The attributes are global to SDL, so values set earlier would otherwise carry over.
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  // Nothing but the colours: no depth, no stencil, no smoothing of edges.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

// The table is only allocated here; start fills it once a context exists.
GlPicture::GlPicture() : gl_(std::make_unique<Functions>()) {}

GlPicture::~GlPicture() { release(); }

// Works after a start that stopped halfway, and when called twice. Names still 0 are passed over,
// so if load failed no function pointer is called, and without a context there is nothing to
// delete.
void GlPicture::release() {
  if (context_) {
    // GL deletes from whichever context is current, so it has to be this one.
    SDL_GL_MakeCurrent(window_, context_);
    const GLuint textures[] = {screen_, palette_, columns_, rows_};
    // One GenTextures call makes all four names, so screen_ answers for the others.
    if (screen_) gl_->DeleteTextures(4, textures);
    if (quad_) gl_->DeleteBuffers(1, &quad_);
    if (program_) gl_->DeleteProgram(program_);
    SDL_GL_DeleteContext(context_);
  }
  context_ = nullptr;
  program_ = quad_ = screen_ = palette_ = columns_ = rows_ = 0;
  // The textures of a new context start without contents. Forgetting the plan and what was sent
  // makes the next draw upload everything again.
  planned_ = SDL_Rect{0, 0, 0, 0};
  sent_ = false;
}

// On failure the reason is left in problem and everything made so far is released, so draw,
// present and read then do nothing.
bool GlPicture::start(SDL_Window* window, bool vsync, std::string& problem) {
  release();
  window_ = window;
  // SDL also makes the new context current, which load and the GL calls below depend on.
  context_ = SDL_GL_CreateContext(window);
  if (!context_) {
    problem = std::string("no OpenGL ES 2 context: ") + SDL_GetError();
    return false;
  }
  std::string missing;
  if (!gl_->load(missing)) {
    problem = "the OpenGL ES driver lacks " + missing;
    release();
    return false;
  }
  const Functions& gl = *gl_;
  // A present in step with the display where the driver can; the host's
  // clock keeps the wall's pace either way.
  vsync_ = vsync && SDL_GL_SetSwapInterval(1) == 0 && SDL_GL_GetSwapInterval() > 0;
  // Set outright, as a driver may start with an interval of 1.
  if (!vsync) SDL_GL_SetSwapInterval(0);

  // Gives the shader's name, or 0 with the driver's log in problem; GL never uses 0 for a real
  // shader. The log is cut at 511 characters to leave room for its closing zero.
  const auto compile = [&](GLenum kind, const char* source) -> GLuint {
    const GLuint shader = gl.CreateShader(kind);
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    GLint done = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &done);
    if (!done) {
      char log[512] = {};
      gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
      problem = std::string("the picture's shader: ") + log;
      gl.DeleteShader(shader);
      return 0;
    }
    return shader;
  };
  const GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShader);
  // Skipped when the vertex shader failed, so problem keeps that first message and one test of
  // fragment covers both.
  const GLuint fragment = vertex ? compile(GL_FRAGMENT_SHADER, kFragmentShader) : 0;
  if (!fragment) {
    if (vertex) gl.DeleteShader(vertex);
    release();
    return false;
  }
  program_ = gl.CreateProgram();
  gl.AttachShader(program_, vertex);
  gl.AttachShader(program_, fragment);
  // An attribute's slot is settled at linking, so the binding comes first. Slot 0 is the one the
  // quad's corners are fed to below.
  gl.BindAttribLocation(program_, 0, "corner");
  gl.LinkProgram(program_);
  // GL keeps an attached shader until its program is deleted, so from here on release need only
  // delete the program.
  gl.DeleteShader(vertex);
  gl.DeleteShader(fragment);
  GLint linked = 0;
  gl.GetProgramiv(program_, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[512] = {};
    gl.GetProgramInfoLog(program_, sizeof log, nullptr, log);
    problem = std::string("the picture's shader: ") + log;
    release();
    return false;
  }
  gl.UseProgram(program_);
  size_uniform_ = gl.GetUniformLocation(program_, "size");
  origin_uniform_ = gl.GetUniformLocation(program_, "origin");
  const char* samplers[] = {"screen", "palette", "columns", "rows"};
  // Uniform1i sets the program in use, hence UseProgram before it. Sampler k reads texture unit k,
  // so this list and the textures below must keep the same order.
  for (int k = 0; k < 4; ++k) gl.Uniform1i(gl.GetUniformLocation(program_, samplers[k]), k);

  // Lower left, lower right, upper left, upper right: in this order a strip of four corners makes
  // the two triangles of a rectangle.
  const GLfloat corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  gl.GenBuffers(1, &quad_);
  gl.BindBuffer(GL_ARRAY_BUFFER, quad_);
  gl.BufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  // The null is an offset of 0 into the buffer bound above. GL remembers that buffer with the
  // attribute, so draw does not bind it again.
  gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl.EnableVertexAttribArray(0);

  GLuint textures[4] = {};
  gl.GenTextures(4, textures);
  screen_ = textures[0];
  palette_ = textures[1];
  columns_ = textures[2];
  rows_ = textures[3];
  for (int k = 0; k < 4; ++k) {
    gl.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(k));
    gl.BindTexture(GL_TEXTURE_2D, textures[k]);
    // Every texel is read at its middle, as it is.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Smoothing would average palette indices: between 10 and 20 it would read 15, a colour
    // unrelated to either.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // ES 2 reads a texture whose sides are not powers of two, as 320 by 200, only with clamped
    // edges and no mipmaps; otherwise it comes out black.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  // Rows sent are taken as packed without padding, whatever their width.
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // RGBA rows are a multiple of four bytes anyway, so read gets them without gaps.
  gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  gl.ActiveTexture(GL_TEXTURE0);
  // Only storage for now; draw fills it. GL_LUMINANCE puts the index where the shader looks for
  // it, in the red channel.
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, kScreenWidth, kScreenHeight, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                nullptr);
  gl.ActiveTexture(GL_TEXTURE1);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Each of these could alter or drop the exact colours the shader works out.
  gl.Disable(GL_BLEND);
  gl.Disable(GL_DITHER);
  gl.Disable(GL_DEPTH_TEST);
  return true;
}

// Nothing is rebuilt here: the next draw sees that the filter differs from the planned one.
void GlPicture::set_filter(ScaleFilter filter) { filter_ = filter; }

// Counted in the drawable's pixels, which can be more than the window's own units on a
// high-density display.
SDL_Point GlPicture::output_size() const {
  SDL_Point size{kPictureWidth, kPictureHeight};
  if (window_) SDL_GL_GetDrawableSize(window_, &size.x, &size.y);
  return size;
}

// Needs the context current and both sides of the picture above zero, which draw sees to first. A
// picture of 960 by 720 gets 960 column taps and 720 row taps. The textures are allocated anew, as
// their length follows the picture.
void GlPicture::plan(const SDL_Rect& picture) {
  const Functions& gl = *gl_;
  const int multiple = sharp_multiple(picture);
  const std::vector<uint8_t> columns = tap_texels(picture_taps(filter_, kScreenWidth, multiple, picture.w));
  const std::vector<uint8_t> rows = tap_texels(picture_taps(filter_, kScreenHeight, multiple, picture.h));
  gl.ActiveTexture(GL_TEXTURE2);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.w, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, columns.data());
  gl.ActiveTexture(GL_TEXTURE3);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.h, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  planned_ = picture;
  planned_filter_ = filter_;
}

void GlPicture::draw(const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels, const Palette& palette) {
  if (!context_) return;
  const Functions& gl = *gl_;
  // Another context may have become current since the last draw.
  SDL_GL_MakeCurrent(window_, context_);
  const SDL_Point out = output_size();
  const SDL_Rect picture = varko::picture_rect(out.x, out.y);
  gl.Viewport(0, 0, out.x, out.y);
  gl.ClearColor(0, 0, 0, 1);
  // A swap leaves the back buffer undefined, so it is cleared at every draw; this also blackens
  // the borders around the picture.
  gl.Clear(GL_COLOR_BUFFER_BIT);
  // A drawable with no room for a picture stays black, and plan is never asked for empty textures.
  if (picture.w <= 0 || picture.h <= 0) return;
  if (picture.w != planned_.w || picture.h != planned_.h || filter_ != planned_filter_) plan(picture);
  // Until sent_ is set the textures hold nothing, so a match with the remembered copy would not
  // count.
  if (!sent_ || pixels != sent_pixels_) {
    gl.ActiveTexture(GL_TEXTURE0);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kScreenWidth, kScreenHeight, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                     pixels.data());
    sent_pixels_ = pixels;
  }
  if (!sent_ || palette != sent_palette_) {
    std::array<uint8_t, 256 * 4> colours{};
    for (std::size_t k = 0; k < 256; ++k) {
      colours[k * 4] = widen_level(palette[k].r);
      colours[k * 4 + 1] = widen_level(palette[k].g);
      colours[k * 4 + 2] = widen_level(palette[k].b);
      colours[k * 4 + 3] = 255;
    }
    gl.ActiveTexture(GL_TEXTURE1);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 1, GL_RGBA, GL_UNSIGNED_BYTE, colours.data());
    sent_palette_ = palette;
  }
  // Set only after both uploads, since both tests above read it: set between them, it could let
  // the first palette go unsent.
  sent_ = true;
  // The drawable counts its rows from the bottom.
  const int bottom = out.y - picture.y - picture.h;
  // In a drawable 1000 rows high, a picture 720 tall at y 100 has its lower edge at 1000 - 100 -
  // 720 = 180. The viewport keeps the quad off the borders.
  gl.Viewport(picture.x, bottom, picture.w, picture.h);
  gl.Uniform2f(size_uniform_, static_cast<GLfloat>(picture.w), static_cast<GLfloat>(picture.h));
  // gl_FragCoord counts from the drawable's corner, not the viewport's, so the shader has to
  // subtract the picture's own.
  gl.Uniform2f(origin_uniform_, static_cast<GLfloat>(picture.x), static_cast<GLfloat>(bottom));
  gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void GlPicture::present() {
  if (context_) SDL_GL_SwapWindow(window_);
}

// Call it between draw and present: it reads the back buffer, which a swap leaves undefined,
// through the context draw made current.
bool GlPicture::read(std::vector<uint32_t>& pixels, int& width, int& height) {
  if (!context_) return false;
  const SDL_Point out = output_size();
  width = out.x;
  height = out.y;
  std::vector<uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  gl_->ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    // GL hands over the bottom row first and pixels starts at the top: with 720 rows, row 0 is
    // filled from row 719.
    const uint8_t* from = rgba.data() + static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(width) * 4;
    uint32_t* to = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    // Bytes 16, 32, 48 become 0xFF102030: the alpha read back is dropped and the pixel made
    // opaque.
    for (int x = 0; x < width; ++x, from += 4)
      to[x] = 0xFF000000u | (uint32_t{from[0]} << 16) | (uint32_t{from[1]} << 8) | from[2];
  }
  return true;
}

}  // namespace varko
