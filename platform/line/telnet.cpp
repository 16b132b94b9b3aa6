#include "platform/line/telnet.h"

namespace kestra {

namespace {

bool DoorPerforms(std::uint8_t option) {
  return option == kOptBinary || option == kOptEcho || option == kOptSuppressGoAhead;
}

bool PeerMayPerform(std::uint8_t option) {
  return option == kOptBinary || option == kOptSuppressGoAhead || option == kOptWindowSize;
}

void AppendCommand(std::string& out, std::uint8_t verb, std::uint8_t option) {
  out += static_cast<char>(kTelnetIac);
  out += static_cast<char>(verb);
  out += static_cast<char>(option);
}

}  // namespace

void AppendTelnetEscaped(std::string_view bytes, std::string& out) {
  for (char c : bytes) {
    out += c;
    if (static_cast<std::uint8_t>(c) == kTelnetIac) out += c;
  }
}

void TelnetDecoder::Request(std::uint8_t verb, std::uint8_t option, std::string& replies) {
  // A timing mark is a one-off question, not a state: it is answered every time.
  if (verb == kTelnetDo && option == kOptTimingMark) {
    AppendCommand(replies, kTelnetWill, option);
    return;
  }
  const bool aboutUs = verb == kTelnetDo || verb == kTelnetDont;
  Q& q = aboutUs ? ours_[option] : theirs_[option];
  const std::uint8_t yes = aboutUs ? kTelnetWill : kTelnetDo;
  const std::uint8_t no = aboutUs ? kTelnetWont : kTelnetDont;
  if (verb == kTelnetDo || verb == kTelnetWill) {
    switch (q) {
      case Q::kNo:
        if (aboutUs ? DoorPerforms(option) : PeerMayPerform(option)) {
          q = Q::kYes;
          AppendCommand(replies, yes, option);
        } else {
          AppendCommand(replies, no, option);
        }
        break;
      case Q::kWantYes:  // the answer to the door's own request
        q = Q::kYes;
        break;
      case Q::kWantNo:  // a "no" answered with "yes": a broken peer, left off
        q = Q::kNo;
        break;
      case Q::kYes:
        break;
    }
  } else {
    switch (q) {
      case Q::kYes:
        q = Q::kNo;
        AppendCommand(replies, no, option);
        break;
      case Q::kWantYes:  // the door's request refused
      case Q::kWantNo:
        q = Q::kNo;
        break;
      case Q::kNo:
        break;
    }
  }
}

void TelnetDecoder::Offer(std::string& out) {
  for (const std::uint8_t option : {kOptEcho, kOptSuppressGoAhead}) {
    if (ours_[option] != Q::kNo) continue;
    ours_[option] = Q::kWantYes;
    AppendCommand(out, kTelnetWill, option);
  }
}

bool TelnetDecoder::AwaitingAnswers() const {
  for (std::size_t option = 0; option < ours_.size(); ++option) {
    if (ours_[option] == Q::kWantYes || ours_[option] == Q::kWantNo) return true;
    if (theirs_[option] == Q::kWantYes || theirs_[option] == Q::kWantNo) return true;
  }
  return false;
}

void TelnetDecoder::Feed(std::string_view received, Clock::time_point now, std::string& data,
                         std::string& replies) {
  const auto inSubnegotiation = [this] {
    return state_ == State::kSub || state_ == State::kSubCommand;
  };
  if (inSubnegotiation() && now - subStart_ >= kSubnegotiationTime) state_ = State::kData;
  for (char c : received) {
    auto byte = static_cast<std::uint8_t>(c);
    switch (state_) {
      case State::kAfterCr:
        // A telnet line end is CR LF or CR NUL; the door expects CR alone.
        state_ = State::kData;
        if (byte == '\n' || byte == 0) break;
        [[fallthrough]];
      case State::kData:
        if (byte == kTelnetIac) {
          state_ = State::kCommand;
        } else {
          data += c;
          if (byte == '\r') state_ = State::kAfterCr;
        }
        break;
      case State::kSubCommand:
        // IAC IAC inside a subnegotiation is a data byte of it. A command
        // other than SE also ends it, so a broken peer cannot swallow the
        // rest of the call.
        if (byte == kTelnetIac) {
          state_ = State::kSub;
          break;
        }
        if (byte == kTelnetSe) {
          state_ = State::kData;
          break;
        }
        [[fallthrough]];
      case State::kCommand:
        if (byte == kTelnetIac) {
          data += c;
          state_ = State::kData;
        } else if (byte >= kTelnetWill) {
          verb_ = byte;
          state_ = State::kOption;
        } else if (byte == kTelnetSb) {
          state_ = State::kSub;
          subStart_ = now;
        } else {
          // NOP, go-ahead, break, interrupt and the like carry no data.
          state_ = State::kData;
        }
        break;
      case State::kOption:
        Request(verb_, byte, replies);
        state_ = State::kData;
        break;
      case State::kSub:
        if (byte == kTelnetIac) state_ = State::kSubCommand;
        break;
    }
  }
}

}  // namespace kestra
