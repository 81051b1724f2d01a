#include "app/video_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <QGuiApplication>
#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QTimer>

#include "app/device_pixels.h"

#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_RED
#define GL_RED 0x1903
#endif
#ifndef GL_LUMINANCE
#define GL_LUMINANCE 0x1909
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

namespace kst {

namespace {

int EvenRound(double v) { return static_cast<int>(std::nearbyint(v)) & ~1; }

// The width / height to show a picture at; a picture that does not say is
// shown by its pixels' shape.
double AspectOf(const TVideoFrame& frame) {
  if (frame.DisplayAspect > 0 && std::isfinite(frame.DisplayAspect)) return frame.DisplayAspect;
  if (frame.Width <= 0 || frame.Height <= 0) return 1.0;
  const double sar = frame.SarNum > 0 && frame.SarDen > 0 ? static_cast<double>(frame.SarNum) / frame.SarDen : 1.0;
  return sar * frame.Width / frame.Height;
}

bool Drawable(const TVideoFrame& frame) {
  return frame.Format == TPixelFormat::I420 && frame.Width > 0 && frame.Height > 0 && frame.Planes[0] &&
         frame.Planes[1] && frame.Planes[2];
}

int ChromaSide(int side) { return (side + 1) / 2; }

std::uint8_t Clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Y'CbCr to R'G'B' by the frame's matrix and range, in units of a level
// (1/255): with y = Luma * (Y - LumaOffset), u = U - 128, v = V - 128,
// R = y + Rv v, G = y - Gu u - Gv v, B = y + Bu u. Limited range stretches
// luma 16..235 and chroma 16..240 to the full 0..255.
struct TYuvToRgb {
  double Luma, LumaOffset, Rv, Gu, Gv, Bu;
};

TYuvToRgb ConversionOf(const TVideoFrame& frame) {
  const bool bt709 = frame.Matrix == TColorMatrix::Bt709;
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const double luma = frame.FullRange ? 1.0 : 255.0 / 219, chroma = frame.FullRange ? 1.0 : 255.0 / 224;
  return {luma,
          frame.FullRange ? 0.0 : 16.0,
          2 * (1 - kr) * chroma,
          2 * kb * (1 - kb) / kg * chroma,
          2 * kr * (1 - kr) / kg * chroma,
          2 * (1 - kb) * chroma};
}

// In 8-bit fixed point (x 256).
int Fixed8(double weight) { return static_cast<int>(std::lround(weight * 256)); }

}  // namespace

QRect FitPicture(double aspect, QSize area) {
  // In single precision, as the component draws.
  float ratio = static_cast<float>(aspect);
  if (!(ratio > 0) || !std::isfinite(ratio)) ratio = 1.0f;
  int h = area.height();
  int w = EvenRound(static_cast<double>(h) * ratio);
  if (w > area.width()) {
    w = area.width();
    h = EvenRound(static_cast<double>(w) / ratio);
  }
  return QRect((area.width() - w) / 2, (area.height() - h) / 2, w, h);
}

void ConvertFrame(const TVideoFrame& frame, QImage& image) {
  if (!Drawable(frame)) {
    image = QImage();
    return;
  }
  const QSize size(frame.Width, frame.Height);
  if (image.size() != size || image.format() != QImage::Format_RGB32) image = QImage(size, QImage::Format_RGB32);
  if (image.isNull()) return;
  // In 8-bit fixed point: BT.601 at limited range takes 255 / 219 = 298 / 256
  // for luma, the chroma weights likewise.
  const TYuvToRgb weights = ConversionOf(frame);
  const int lumaWeight = Fixed8(weights.Luma), lumaOffset = static_cast<int>(weights.LumaOffset);
  const int rv = Fixed8(weights.Rv), gu = Fixed8(weights.Gu), gv = Fixed8(weights.Gv), bu = Fixed8(weights.Bu);
  for (int y = 0; y < frame.Height; ++y) {
    const std::uint8_t* luma = frame.Planes[0] + static_cast<std::ptrdiff_t>(y) * frame.Strides[0];
    const std::uint8_t* u = frame.Planes[1] + static_cast<std::ptrdiff_t>(y / 2) * frame.Strides[1];
    const std::uint8_t* v = frame.Planes[2] + static_cast<std::ptrdiff_t>(y / 2) * frame.Strides[2];
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < frame.Width; ++x) {
      const int c = lumaWeight * (luma[x] - lumaOffset) + 128;
      const int d = u[x / 2] - 128;
      const int e = v[x / 2] - 128;
      out[x] = qRgb(Clamp8((c + rv * e) >> 8), Clamp8((c - gu * d - gv * e) >> 8), Clamp8((c + bu * d) >> 8));
    }
  }
}

QImage FrameImage(const TVideoFrame& frame) {
  QImage image;
  ConvertFrame(frame, image);
  return image;
}

// ---- TFrameSlot -------------------------------------------------------------

void TFrameSlot::Put(TVideoFramePtr frame) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    frame_.swap(frame);
  }
  // The picture it replaces is let go outside the lock.
}

TVideoFramePtr TFrameSlot::Get() const {
  std::lock_guard<std::mutex> hold(lock_);
  return frame_;
}

// ---- TSoftVideoView ---------------------------------------------------------

TSoftVideoView::TSoftVideoView(std::shared_ptr<const TFrameSlot> slot, QWidget* parent)
    : QWidget(parent), slot_(std::move(slot)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TSoftVideoView::SetColor(const QColor& color) {
  color_ = color;
  update();
}

void TSoftVideoView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), color_);
  const TVideoFramePtr frame = slot_->Get();
  if (!frame) {
    converted_.reset();
    return;
  }
  if (frame != converted_) {
    ConvertFrame(*frame, image_);
    converted_ = frame;
  }
  if (image_.isNull()) return;
  // Placed in device pixels; the painter maps logical coordinates back onto
  // exactly those.
  const qreal ratio = devicePixelRatioF();
  const QRect device = FitPicture(AspectOf(*frame), DeviceSize(*this));
  const QRectF target(device.x() / ratio, device.y() / ratio, device.width() / ratio, device.height() / ratio);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image_);
}

// ---- TGlVideoView -----------------------------------------------------------

namespace {

const char* const kVertexShader = R"(
attribute highp vec2 position;
attribute highp vec2 texturePosition;
varying highp vec2 coordinate;
void main() {
  coordinate = texturePosition;
  gl_Position = vec4(position, 0.0, 1.0);
}
)";

// The picture's matrix and range come in as the uniforms luma (scale,
// offset) and chroma (the weights of v in red, u and v in green, u in
// blue): ConversionOf's, the offset in texture units.
const char* const kFragmentShader = R"(
varying mediump vec2 coordinate;
uniform sampler2D planeY;
uniform sampler2D planeU;
uniform sampler2D planeV;
uniform mediump vec2 luma;
uniform mediump vec4 chroma;
void main() {
  mediump float y = luma.x * (texture2D(planeY, coordinate).r - luma.y);
  mediump float u = texture2D(planeU, coordinate).r - 0.5019608;
  mediump float v = texture2D(planeV, coordinate).r - 0.5019608;
  gl_FragColor = vec4(clamp(vec3(y + chroma.x * v, y - chroma.y * u - chroma.z * v, y + chroma.w * u), 0.0, 1.0), 1.0);
}
)";

// A strip over the whole viewport: bottom left, bottom right, top left, top
// right; the picture's first line at the top.
const GLfloat kPositions[] = {-1, -1, 1, -1, -1, 1, 1, 1};
const GLfloat kTexturePositions[] = {0, 1, 1, 1, 0, 0, 1, 0};

}  // namespace

TGlVideoView::TGlVideoView(std::shared_ptr<const TFrameSlot> slot, QWidget* parent, std::function<void()> onFailed)
    : QOpenGLWidget(parent), slot_(std::move(slot)), onFailed_(std::move(onFailed)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

TGlVideoView::~TGlVideoView() { ReleaseGl(); }

bool TGlVideoView::Available() {
  static const bool available = [] {
    const QByteArray asked = qgetenv("KESTRUNE_OPENGL");
    if (asked == "0") return false;
    // Qt's offscreen and minimal platforms have no OpenGL widgets, whatever
    // contexts they make.
    const QString platform = QGuiApplication::platformName();
    if (platform == "offscreen" || platform == "minimal") return false;
    QOpenGLContext probe;
    QOffscreenSurface surface;
    surface.setFormat(probe.format());
    surface.create();
    if (!probe.create() || !probe.makeCurrent(&surface)) return false;
    // OpenGL drawn by the CPU (Mesa's llvmpipe, softpipe) costs several
    // times the CPU of converting and painting without it: taken only when
    // asked for.
    const auto* renderer = reinterpret_cast<const char*>(probe.functions()->glGetString(GL_RENDERER));
    const QByteArray name = QByteArray(renderer ? renderer : "").toLower();
    probe.doneCurrent();
    const bool software = name.contains("llvmpipe") || name.contains("softpipe") || name.contains("software");
    return asked == "1" || !software;
  }();
  return available;
}

void TGlVideoView::SetColor(const QColor& color) {
  color_ = color;
  update();
}

void TGlVideoView::Fail() {
  if (failed_) return;
  failed_ = true;
  if (onFailed_) QMetaObject::invokeMethod(this, onFailed_, Qt::QueuedConnection);
}

void TGlVideoView::showEvent(QShowEvent* event) {
  QOpenGLWidget::showEvent(event);
  // Shown at a size in a window on the screen, the widget has made its
  // context by the time the events of the show are through: none means
  // OpenGL does not work here.
  QTimer::singleShot(0, this, [this] {
    if (isVisible() && !size().isEmpty() && window()->windowHandle() && !isValid()) Fail();
  });
}

void TGlVideoView::initializeGL() {
  initializeOpenGLFunctions();
  QOpenGLContext* gl = context();
  connect(gl, &QOpenGLContext::aboutToBeDestroyed, this, [this] { ReleaseGl(); }, Qt::DirectConnection);
  const int major = gl->format().majorVersion();
  const bool es = gl->isOpenGLES();
  // One-channel textures: GL_R8 where the context has it (a core profile
  // has nothing else), GL_LUMINANCE on the oldest (OpenGL ES 2).
  const bool red = major >= 3 || (!es && gl->hasExtension("GL_ARB_texture_rg"));
  textureFormat_ = red ? GL_R8 : GL_LUMINANCE;
  pixelFormat_ = red ? GL_RED : GL_LUMINANCE;
  rowLength_ = !es || major >= 3 || gl->hasExtension("GL_EXT_unpack_subimage");

  program_ = std::make_unique<QOpenGLShaderProgram>();
  const bool built = program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) &&
                     program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) &&
                     program_->link();
  if (!built) {
    qWarning("kestrune: the video shader does not build (%s); the pictures are drawn without OpenGL",
             qPrintable(program_->log()));
    program_.reset();
    Fail();
    return;
  }
  program_->bind();
  program_->setUniformValue("planeY", 0);
  program_->setUniformValue("planeU", 1);
  program_->setUniformValue("planeV", 2);
  program_->release();
  glGenTextures(3, textures_);
  for (const unsigned texture : textures_) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  for (QSize& size : planeSizes_) size = QSize();
  uploaded_.reset();
}

void TGlVideoView::ReleaseGl() {
  if (!program_ && !textures_[0]) return;
  // Called from the destructor and before the context goes: either way the
  // context is still there to make current.
  makeCurrent();
  if (textures_[0]) glDeleteTextures(3, textures_);
  for (unsigned& texture : textures_) texture = 0;
  program_.reset();
  doneCurrent();
  uploaded_.reset();
}

void TGlVideoView::Upload(const TVideoFrame& frame) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 3; ++i) {
    const QSize size = i == 0 ? QSize(frame.Width, frame.Height)
                              : QSize(ChromaSide(frame.Width), ChromaSide(frame.Height));
    const int stride = frame.Strides[i];
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    if (planeSizes_[i] != size) {
      glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(textureFormat_), size.width(), size.height(), 0, pixelFormat_,
                   GL_UNSIGNED_BYTE, nullptr);
      planeSizes_[i] = size;
    }
    if (stride == size.width() || (rowLength_ && stride > 0)) {
      if (rowLength_) glPixelStorei(GL_UNPACK_ROW_LENGTH, stride);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.width(), size.height(), pixelFormat_, GL_UNSIGNED_BYTE,
                      frame.Planes[i]);
      if (rowLength_) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
      // Lines apart by more than their width (or upward) without a way to
      // say so: one line at a time.
      for (int y = 0; y < size.height(); ++y)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, size.width(), 1, pixelFormat_, GL_UNSIGNED_BYTE,
                        frame.Planes[i] + static_cast<std::ptrdiff_t>(y) * stride);
    }
  }
  glActiveTexture(GL_TEXTURE0);
}

void TGlVideoView::paintGL() {
  glClearColor(static_cast<GLfloat>(color_.redF()), static_cast<GLfloat>(color_.greenF()),
               static_cast<GLfloat>(color_.blueF()), 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  const TVideoFramePtr frame = slot_->Get();
  if (!frame || !program_ || !Drawable(*frame)) {
    uploaded_.reset();
    return;
  }
  if (frame != uploaded_) {
    Upload(*frame);
    uploaded_ = frame;
  }
  // The framebuffer has the widget's size in device pixels; GL counts lines
  // from the bottom.
  const QSize device = DeviceSize(*this);
  const QRect fit = FitPicture(AspectOf(*frame), device);
  glViewport(fit.x(), device.height() - fit.y() - fit.height(), fit.width(), fit.height());
  program_->bind();
  const TYuvToRgb weights = ConversionOf(*frame);
  program_->setUniformValue("luma", static_cast<GLfloat>(weights.Luma), static_cast<GLfloat>(weights.LumaOffset / 255));
  program_->setUniformValue("chroma", static_cast<GLfloat>(weights.Rv), static_cast<GLfloat>(weights.Gu),
                            static_cast<GLfloat>(weights.Gv), static_cast<GLfloat>(weights.Bu));
  for (int i = 0; i < 3; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
  }
  program_->enableAttributeArray("position");
  program_->enableAttributeArray("texturePosition");
  program_->setAttributeArray("position", kPositions, 2);
  program_->setAttributeArray("texturePosition", kTexturePositions, 2);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  program_->disableAttributeArray("position");
  program_->disableAttributeArray("texturePosition");
  program_->release();
  glActiveTexture(GL_TEXTURE0);
}

}  // namespace kst
