#include "platform/linux/console/attach_frames.h"

#include <algorithm>

#include "build_settings.h"

namespace kestra {

namespace {

constexpr std::size_t kHeaderBytes = 5;

}  // namespace

std::string AttachVersion() {
  return std::string("kestra/") + build::kVersion;
}

std::string VersionText(std::string_view word) {
  std::string text(word);
  std::replace(text.begin(), text.end(), '/', ' ');
  return text;
}

void AppendFrame(std::string& out, FrameKind kind, std::string_view bytes) {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  out += static_cast<char>(kind);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  out.append(bytes);
}

std::optional<AttachFrame> FrameReader::Next() {
  if (broken_ || buffer_.size() - start_ < kHeaderBytes) return std::nullopt;
  const char kind = buffer_[start_];
  std::size_t length = 0;
  for (std::size_t i = 1; i < kHeaderBytes; ++i) {
    length = length << 8 | static_cast<unsigned char>(buffer_[start_ + i]);
  }
  if (kinds_.find(kind) == std::string::npos || length > max_) {
    broken_ = true;
    buffer_.clear();
    start_ = 0;
    return std::nullopt;
  }
  if (buffer_.size() - start_ - kHeaderBytes < length) return std::nullopt;
  AttachFrame frame{static_cast<FrameKind>(kind), buffer_.substr(start_ + kHeaderBytes, length)};
  start_ += kHeaderBytes + length;
  // What has been taken is let go once it is most of the buffer.
  if (start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return frame;
}

}  // namespace kestra
