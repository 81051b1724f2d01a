#include "app/track_menus.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "engine/util/track_language.h"

namespace kst {

QString TrackMenuText(const TStreamInfo& stream) {
  QString text = QString::fromStdString(TrackLabel(stream));
  text.replace('&', "&&");
  return text;
}

TTrackMenus::TTrackMenus(QMenu* parent, TCustomPlayer& player)
    : player_(player), audio_(parent->addMenu("Audio track")), subtitle_(parent->addMenu("Subtitle track")) {
  audio_->setObjectName("mnuAudioTrack");
  subtitle_->setObjectName("mnuSubtitleTrack");
  audio_->menuAction()->setObjectName("AudioTracks1");
  subtitle_->menuAction()->setObjectName("SubtitleTracks1");
  QObject::connect(audio_, &QMenu::aboutToShow, audio_, [this] { Refresh(); });
  QObject::connect(subtitle_, &QMenu::aboutToShow, subtitle_, [this] { Refresh(); });
  Refresh();
}

void TTrackMenus::Refresh() {
  const std::vector<TStreamInfo> streams = player_.Opened() ? player_.Streams() : std::vector<TStreamInfo>{};
  Fill(audio_, TStreamKind::Audio, player_.AudioStreamIndex(), streams);
  Fill(subtitle_, TStreamKind::Subtitle, player_.SubtitleStreamIndex(), streams);
}

void TTrackMenus::Fill(QMenu* menu, TStreamKind kind, int playing, const std::vector<TStreamInfo>& streams) {
  // Every item (and the group that makes the ticks exclusive) belongs to the
  // menu, so clearing it and deleting its children leaves nothing behind.
  menu->clear();
  for (QActionGroup* old : menu->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly)) delete old;
  auto* group = new QActionGroup(menu);
  const auto add = [&](const QString& text, const QString& name, int index) {
    QAction* item = menu->addAction(text);
    item->setObjectName(name);
    item->setCheckable(true);
    item->setChecked(index == playing);
    group->addAction(item);
    QObject::connect(item, &QAction::triggered, menu, [this, kind, index] { Choose(kind, index); });
  };
  const bool subtitles = kind == TStreamKind::Subtitle;
  int count = 0;
  for (const TStreamInfo& stream : streams) {
    if (stream.Kind != kind) continue;
    if (subtitles && count == 0) add("Off", "SubtitleTrackOff", -1);
    add(TrackMenuText(stream), QString(subtitles ? "SubtitleTrack%1" : "AudioTrack%1").arg(stream.Index), stream.Index);
    ++count;
  }
  // Subtitles show on pictures: a file without video has nowhere to show them.
  const bool usable = subtitles ? count > 0 && player_.VideoStreamIndex() >= 0 : count > 0;
  menu->menuAction()->setEnabled(usable);
}

void TTrackMenus::Choose(TStreamKind kind, int index) {
  if (kind == TStreamKind::Audio)
    player_.SetAudioStreamIndex(index);
  else
    player_.SetSubtitleStreamIndex(index);
  // The clicked item has its tick already (the group's); the items are made
  // anew at the next showing, not here, in the handler of one of them.
  if (OnSwitched) OnSwitched();
}

}  // namespace kst
