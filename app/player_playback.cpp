// TfrmPlayer: the Playback menu and its keys: speed, frame steps, the audio
// and subtitle delays, the A-B loop. The keys are the menu items' own
// shortcuts (in the window), so the menu shows each item's key:
//   + / -           faster / slower (the next speed of kSpeedSteps)
//   = , Backspace   normal speed
//   . / ,           next / previous picture (pauses)
//   k / j           sound 100 ms later / earlier
//   ] / [           subtitles 100 ms later / earlier
//   l               loop: set A, set B, clear
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QString>
#include <algorithm>
#include <cmath>

#include "app/desktop_link.h"
#include "app/on_screen_note.h"
#include "app/player_form.h"
#include "app/player_settings.h"
#include "app/track_bar.h"
#include "app/video_panel.h"
#include "engine/util/text_helpers.h"

namespace kst {

namespace {

QString SpeedText(double speed) { return QString::number(speed, 'g', 3) + "x"; }

QString LoopTimeText(std::int64_t us) { return QString::fromStdString(TimeToText(us)); }

}  // namespace

void TfrmPlayer::CreatePlaybackControls() {
  const auto item = [this](QMenu* menu, const char* name, const QString& caption,
                           std::initializer_list<QKeySequence> keys, std::function<void()> action) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    if (keys.size() > 0) {
      a->setShortcuts(QList<QKeySequence>(keys));
      a->setShortcutContext(Qt::WindowShortcut);
      // Held down, a key repeats: steps go on picture by picture.
      a->setAutoRepeat(true);
      addAction(a);
    }
    connect(a, &QAction::triggered, this, std::move(action));
    return a;
  };

  mnuPlayback = new QMenu("Playback", this);
  mnuPlayback->setObjectName("mnuPlayback");
  mnuPlayback->menuAction()->setObjectName("Playback1");
  PopupMenu1->addMenu(mnuPlayback);

  mnuSpeed = mnuPlayback->addMenu("Speed");
  mnuSpeed->setObjectName("mnuSpeed");
  Faster1 = item(mnuSpeed, "Faster1", "Faster", {Qt::Key_Plus}, [this] { StepSpeed(1); });
  Slower1 = item(mnuSpeed, "Slower1", "Slower", {Qt::Key_Minus}, [this] { StepSpeed(-1); });
  NormalSpeed1 =
      item(mnuSpeed, "NormalSpeed1", "Normal speed", {Qt::Key_Equal, Qt::Key_Backspace}, [this] { ChangeSpeed(1); });
  mnuSpeed->addSeparator();
  auto* speeds = new QActionGroup(this);
  // A speed between the steps (set through MPRIS) checks none.
  speeds->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (const double speed : kSpeedSteps) {
    QAction* a = item(mnuSpeed, "", SpeedText(speed), {}, [this, speed] { ChangeSpeed(speed); });
    a->setObjectName(QString("Speed%1").arg(speed));
    a->setCheckable(true);
    a->setData(speed);
    a->setChecked(speed == FFPlayer->Speed());
    speeds->addAction(a);
    SpeedItems << a;
  }

  mnuPlayback->addSeparator();
  NextFrame1 = item(mnuPlayback, "NextFrame1", "Next frame", {Qt::Key_Period}, [this] { StepFrame(true); });
  PreviousFrame1 =
      item(mnuPlayback, "PreviousFrame1", "Previous frame", {Qt::Key_Comma}, [this] { StepFrame(false); });
  mnuPlayback->addSeparator();
  AudioLater1 = item(mnuPlayback, "AudioLater1", QString("Audio delay +%1 ms").arg(kDelayStepMs), {Qt::Key_K},
                     [this] { ChangeAudioDelay(FFPlayer->AudioDelay() + kDelayStepMs); });
  AudioEarlier1 = item(mnuPlayback, "AudioEarlier1", QString("Audio delay -%1 ms").arg(kDelayStepMs), {Qt::Key_J},
                       [this] { ChangeAudioDelay(FFPlayer->AudioDelay() - kDelayStepMs); });
  SubtitlesLater1 =
      item(mnuPlayback, "SubtitlesLater1", QString("Subtitle delay +%1 ms").arg(kDelayStepMs), {Qt::Key_BracketRight},
           [this] { ChangeSubtitleDelay(FFPlayer->SubtitleDelay() + kDelayStepMs); });
  SubtitlesEarlier1 =
      item(mnuPlayback, "SubtitlesEarlier1", QString("Subtitle delay -%1 ms").arg(kDelayStepMs), {Qt::Key_BracketLeft},
           [this] { ChangeSubtitleDelay(FFPlayer->SubtitleDelay() - kDelayStepMs); });
  mnuPlayback->addSeparator();
  mnuLoop = mnuPlayback->addMenu("A-B loop");
  mnuLoop->setObjectName("mnuLoop");
  LoopA1 = item(mnuLoop, "LoopA1", "Set A", {}, [this] { SetLoopA(); });
  LoopB1 = item(mnuLoop, "LoopB1", "Set B", {}, [this] { SetLoopB(); });
  LoopClear1 = item(mnuLoop, "LoopClear1", "Clear", {}, [this] { ClearLoop(); });
  mnuLoop->addSeparator();
  LoopMark1 = item(mnuLoop, "LoopMark1", "Set A, set B, clear in turn", {Qt::Key_L}, [this] { MarkLoop(); });
  // One press is one mark: a held key would set both ends at once.
  LoopMark1->setAutoRepeat(false);

  OnScreenNote = new TOnScreenNote(Panel1);

  // The delays the user chose last time, told to the component (quietly).
  FFPlayer->SetSubtitleDelay(FSettings->SubtitleDelay());
  FFPlayer->SetAudioDelay(FSettings->AudioDelay());
}

void TfrmPlayer::Tell(const QString& text) {
  FFPlayer->Log(ltInfo, text.toStdString(), false);
  OnScreenNote->Show(text);
}

void TfrmPlayer::ChangeSpeed(double speed) {
  FFPlayer->SetSpeed(speed);
  const double now = FFPlayer->Speed();
  for (QAction* a : SpeedItems) a->setChecked(a->data().toDouble() == now);
  Tell("Speed: " + SpeedText(now));
  if (FDesktop) FDesktop->StateChanged();
}

void TfrmPlayer::StepSpeed(int direction) {
  const double now = FFPlayer->Speed();
  // A small margin: a speed set from outside may sit a hair off a step.
  constexpr double kSame = 1e-6;
  double next = now;
  if (direction > 0) {
    const auto* up = std::find_if(std::begin(kSpeedSteps), std::end(kSpeedSteps), [&](double s) { return s > now + kSame; });
    if (up != std::end(kSpeedSteps)) next = *up;
  } else {
    const auto down = std::find_if(std::rbegin(kSpeedSteps), std::rend(kSpeedSteps), [&](double s) { return s < now - kSame; });
    if (down != std::rend(kSpeedSteps)) next = *down;
  }
  ChangeSpeed(next);
}

void TfrmPlayer::ChangeSubtitleDelay(int milliseconds) {
  FFPlayer->SetSubtitleDelay(milliseconds);
  FSettings->SetSubtitleDelay(FFPlayer->SubtitleDelay());
  Tell(QString("Subtitle delay: %1 ms").arg(FFPlayer->SubtitleDelay()));
}

void TfrmPlayer::ChangeAudioDelay(int milliseconds) {
  FFPlayer->SetAudioDelay(milliseconds);
  FSettings->SetAudioDelay(FFPlayer->AudioDelay());
  Tell(QString("Audio delay: %1 ms").arg(FFPlayer->AudioDelay()));
}

void TfrmPlayer::StepFrame(bool forward) {
  // The picture itself shows the step, and the caption turns to "Continue".
  if (!FFPlayer->Opened()) return;
  if (forward)
    FFPlayer->StepForward();
  else
    FFPlayer->StepBackward();
}

namespace {

// Where the loop's end goes: the picture on screen, else the last position heard.
std::int64_t LoopPoint(const TCustomPlayer& player, std::int64_t lastPosition) {
  const std::int64_t shown = player.Position();
  return std::max<std::int64_t>(shown >= 0 ? shown : lastPosition, 0);
}

}  // namespace

void TfrmPlayer::SetLoopA() {
  if (!FFPlayer->Opened()) return;
  FLoopA = LoopPoint(*FFPlayer, FPosition);
  if (FLoopB >= 0 && FLoopB <= FLoopA) FLoopB = -1;
  ApplyLoop();
}

void TfrmPlayer::SetLoopB() {
  if (!FFPlayer->Opened()) return;
  const std::int64_t point = LoopPoint(*FFPlayer, FPosition);
  if (FLoopA < 0) FLoopA = 0;
  if (point == FLoopA) {
    Tell("A-B loop: B must differ from A");
    return;
  }
  FLoopB = std::max(point, FLoopA);
  FLoopA = std::min(point, FLoopA);
  ApplyLoop();
}

void TfrmPlayer::ClearLoop() {
  const bool had = FLoopA >= 0;
  FLoopA = FLoopB = -1;
  ApplyLoop();
  if (had) Tell("A-B loop off");
}

void TfrmPlayer::MarkLoop() {
  if (FLoopA < 0)
    SetLoopA();
  else if (FLoopB < 0)
    SetLoopB();
  else
    ClearLoop();
}

void TfrmPlayer::ApplyLoop() {
  const auto barValue = [this](std::int64_t us) {
    if (us < 0 || FDuration <= 0) return -1;
    return static_cast<int>(TrackBar1->maximum() * std::min(us, FDuration) / FDuration);
  };
  TrackBar1->SetMarks(barValue(FLoopA), barValue(FLoopB));
  if (FLoopA >= 0 && FLoopB > FLoopA) {
    FFPlayer->SetABLoop(FLoopA, FLoopB);
    Tell("A-B loop: " + LoopTimeText(FLoopA) + " - " + LoopTimeText(FLoopB));
    return;
  }
  FFPlayer->ClearABLoop();
  if (FLoopA >= 0) Tell("A-B loop: A at " + LoopTimeText(FLoopA));
}

}  // namespace kst
