// The window drawing the component's pictures itself (TVideoOutput voHost).
//
// The component hands each picture to the host on its play thread, at the
// picture's due time (TCustomPlayer::SetOnVideoFrame). The panel keeps the
// newest one in a TFrameSlot and asks its view to repaint through Qt's event
// loop; the view, on the user-interface thread, draws whatever picture the
// slot holds then. A view that falls behind skips to the newest picture.
//
// Two views draw the same picture: TGlVideoView converts I420 to RGB on the
// GPU (three one-channel textures and a small shader); TSoftVideoView
// converts on the CPU and paints with QPainter, where OpenGL is not there.
// Both convert by the picture's own colour matrix and range.
// Both fit the picture into their area in device pixels, as the component's
// SDL drawing does, black around it: a scaled screen (2, 1.5) gets a picture
// as sharp as its pixels allow.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <QColor>
#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "kestrune/video_frame.h"

class QOpenGLShaderProgram;

namespace kst {

// Where a picture of display aspect Aspect (width / height) lies in an Area
// of device pixels: as large as fits, centred, its sides even. The same rule
// as the component's SDL drawing, so both outputs place it alike.
QRect FitPicture(double aspect, QSize area);

// The picture in 32-bit RGB, by the matrix and range the frame says it has
// (TVideoFrame::Matrix, FullRange). Any thread.
QImage FrameImage(const TVideoFrame& frame);
// The same into Image, whose memory is reused when it has the picture's size.
void ConvertFrame(const TVideoFrame& frame, QImage& image);

// The newest picture handed over: written on the play thread, read on the
// user-interface thread, under a small lock (a reference count changes
// hands, never the pixels).
class TFrameSlot {
 public:
  void Put(TVideoFramePtr frame);
  TVideoFramePtr Get() const;

 private:
  mutable std::mutex lock_;
  TVideoFramePtr frame_;
};

// What both views share: the slot they draw from and the colour around the
// picture. User-interface thread.
class IVideoView {
 public:
  virtual ~IVideoView() = default;
  virtual QWidget* Widget() = 0;
  virtual void SetColor(const QColor& color) = 0;
  // True when the view draws through OpenGL.
  virtual bool OpenGL() const = 0;
};

// Draws with QPainter over a QImage converted on the CPU.
class TSoftVideoView : public QWidget, public IVideoView {
 public:
  TSoftVideoView(std::shared_ptr<const TFrameSlot> slot, QWidget* parent);
  QWidget* Widget() override { return this; }
  void SetColor(const QColor& color) override;
  bool OpenGL() const override { return false; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const TFrameSlot> slot_;
  QColor color_ = Qt::black;
  TVideoFramePtr converted_;  // the picture image_ holds
  QImage image_;
};

// Draws through OpenGL: the planes go up as textures, a shader converts.
// OnFailed runs (queued, on the user-interface thread) when OpenGL turns out
// not to work here after all: no context, or the shader does not build.
class TGlVideoView : public QOpenGLWidget, public IVideoView, protected QOpenGLFunctions {
 public:
  TGlVideoView(std::shared_ptr<const TFrameSlot> slot, QWidget* parent, std::function<void()> onFailed);
  ~TGlVideoView() override;
  QWidget* Widget() override { return this; }
  void SetColor(const QColor& color) override;
  bool OpenGL() const override { return true; }

  // Whether the pictures go through OpenGL here: the platform makes a
  // context and the GPU draws it (not the CPU). KESTRUNE_OPENGL=1 takes
  // OpenGL whoever draws it, =0 never.
  static bool Available();

 protected:
  void initializeGL() override;
  void paintGL() override;
  void showEvent(QShowEvent* event) override;

 private:
  void Fail();
  void ReleaseGl();
  // Uploads the frame's planes (new textures when its size changed).
  void Upload(const TVideoFrame& frame);

  std::shared_ptr<const TFrameSlot> slot_;
  std::function<void()> onFailed_;
  bool failed_ = false;
  QColor color_ = Qt::black;
  std::unique_ptr<QOpenGLShaderProgram> program_;  // made and freed with the context
  unsigned textures_[3] = {};
  QSize planeSizes_[3];
  unsigned textureFormat_ = 0;  // GL_R8 or GL_LUMINANCE, as the context has
  unsigned pixelFormat_ = 0;    // GL_RED or GL_LUMINANCE
  bool rowLength_ = false;      // GL_UNPACK_ROW_LENGTH is there
  TVideoFramePtr uploaded_;     // the picture the textures hold
};

}  // namespace kst
