// What goes over an attachment once the door has said "OK": frames in both
// directions, so that neither side has to read the other's bytes to know
// what they are. Each frame is one byte naming its kind, four bytes of
// length (most significant first) and that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestra {

// The word both sides put in the request and the answer: a door and a
// `kestra --attach` of different versions refuse each other, since neither
// can know what the other's frames mean.
std::string AttachVersion();
// A version word as the sysop reads it: "kestra/1.0.0" as "kestra 1.0.0".
std::string VersionText(std::string_view word);

enum class FrameKind : char {
  // door to sysop
  kWholeScreen = 'W',  // the whole screen, drawn from a cleared terminal
  kDraw = 'D',         // a change to the screen, or what the sysop's shell wrote
  // sysop to door
  kKeys = 'K',     // the sysop's keys, as the terminal sent them
  kRepaint = 'R',  // send the whole screen again (a resized window, changes not shown)
};

struct AttachFrame {
  FrameKind kind = FrameKind::kDraw;
  std::string bytes;
};

// Appends one frame to out.
void AppendFrame(std::string& out, FrameKind kind, std::string_view bytes = {});

// Takes frames out of what arrives, however it is cut. A frame of a kind the
// reader does not take, or longer than it takes, breaks the stream for good.
class FrameReader {
 public:
  // kinds: the kinds this side takes, as their bytes ("WD" or "KR").
  FrameReader(std::string_view kinds, std::size_t maxLength) : kinds_(kinds), max_(maxLength) {}

  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole frame; nothing while it has not all arrived or once broken.
  std::optional<AttachFrame> Next();
  bool Broken() const { return broken_; }

 private:
  std::string kinds_;
  std::size_t max_;
  std::string buffer_;
  std::size_t start_ = 0;  // where the next frame begins in buffer_
  bool broken_ = false;
};

}  // namespace kestra
