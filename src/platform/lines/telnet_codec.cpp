// The telnet codec as a table: each byte from the caller is classed, and the
// state and class pick one action and the next state.
#include "platform/lines/telnet_codec.h"

namespace {

using State = TelnetCodec::State;
constexpr std::size_t kStateCount = 9;

// What a byte from the caller is, as far as the codec cares.
enum ByteClass : std::uint8_t {
  kOtherByte,
  kNulByte,
  kLfByte,
  kCrByte,
  kIacByte,
  kWillByte,
  kWontByte,
  kDoByte,
  kDontByte,
  kSbByte,
  kSeByte,
  kClassCount
};

constexpr auto kClassOf = [] {
  std::array<ByteClass, 256> classes{};
  classes[0] = kNulByte;
  classes['\n'] = kLfByte;
  classes['\r'] = kCrByte;
  classes[kTelnetIac] = kIacByte;
  classes[kTelnetWill] = kWillByte;
  classes[kTelnetWont] = kWontByte;
  classes[kTelnetDo] = kDoByte;
  classes[kTelnetDont] = kDontByte;
  classes[kTelnetSb] = kSbByte;
  classes[kTelnetSe] = kSeByte;
  return classes;
}();

enum class Action : std::uint8_t {
  kNone,            // the byte goes nowhere
  kEmit,            // the byte is data
  kCarriageReturn,  // CR is data; from a caller not in binary mode a NUL or LF after it is not
  kNegotiate,       // the option byte of WILL, WONT, DO or DONT
  kOpenSubnegotiation,
  kSubnegotiate,  // a byte inside a subnegotiation
};

struct Step {
  Action action;
  State next;
};

using StepTable = std::array<std::array<Step, kClassCount>, kStateCount>;

constexpr std::size_t Row(State s) {
  return static_cast<std::size_t>(s);
}

constexpr StepTable kSteps = [] {
  StepTable t{};
  const auto fill = [&t](State s, Step step) {
    for (Step& cell : t[Row(s)]) cell = step;
  };
  // Data: every byte is data but IAC.
  fill(State::kData, {Action::kEmit, State::kData});
  t[Row(State::kData)][kCrByte] = {Action::kCarriageReturn, State::kData};
  t[Row(State::kData)][kIacByte] = {Action::kNone, State::kIac};
  // After a CR from a caller not in binary mode: a NUL or LF belongs to the CR.
  fill(State::kCr, {Action::kEmit, State::kData});
  t[Row(State::kCr)][kNulByte] = {Action::kNone, State::kData};
  t[Row(State::kCr)][kLfByte] = {Action::kNone, State::kData};
  t[Row(State::kCr)][kCrByte] = {Action::kCarriageReturn, State::kData};
  t[Row(State::kCr)][kIacByte] = {Action::kNone, State::kIac};
  // After IAC: IAC again is one data byte 255, a verb waits for its option,
  // SB opens a subnegotiation; any other command is dropped.
  fill(State::kIac, {Action::kNone, State::kData});
  t[Row(State::kIac)][kIacByte] = {Action::kEmit, State::kData};
  t[Row(State::kIac)][kWillByte] = {Action::kNone, State::kWill};
  t[Row(State::kIac)][kWontByte] = {Action::kNone, State::kWont};
  t[Row(State::kIac)][kDoByte] = {Action::kNone, State::kDo};
  t[Row(State::kIac)][kDontByte] = {Action::kNone, State::kDont};
  t[Row(State::kIac)][kSbByte] = {Action::kOpenSubnegotiation, State::kSb};
  // After a verb, any byte is its option.
  for (State verb : {State::kWill, State::kWont, State::kDo, State::kDont}) {
    fill(verb, {Action::kNegotiate, State::kData});
  }
  // Inside a subnegotiation its bytes go nowhere; IAC SE ends it, IAC IAC is
  // one of its bytes, IAC with another command ends it and is that command.
  fill(State::kSb, {Action::kSubnegotiate, State::kSb});
  t[Row(State::kSb)][kIacByte] = {Action::kNone, State::kSbIac};
  t[Row(State::kSbIac)] = t[Row(State::kIac)];
  t[Row(State::kSbIac)][kIacByte] = {Action::kSubnegotiate, State::kSb};
  t[Row(State::kSbIac)][kSeByte] = {Action::kNone, State::kData};
  return t;
}();

// The options each side may have on: we send binary, suppress go-ahead and
// echo; the caller may send binary and suppress go-ahead.
bool LocalSupported(std::uint8_t option) {
  return option == kTelnetBinary || option == kTelnetSga || option == kTelnetEcho;
}
bool RemoteSupported(std::uint8_t option) {
  return option == kTelnetBinary || option == kTelnetSga;
}

void Reply(std::vector<std::uint8_t>& replies, std::uint8_t verb, std::uint8_t option) {
  replies.insert(replies.end(), {kTelnetIac, verb, option});
}

}  // namespace

std::size_t TelnetCodec::Offer(std::uint8_t* out) {
  struct Request {
    std::uint8_t verb, option;
  };
  static constexpr Request kOffer[] = {{kTelnetWill, kTelnetBinary},
                                       {kTelnetDo, kTelnetBinary},
                                       {kTelnetWill, kTelnetSga},
                                       {kTelnetDo, kTelnetSga},
                                       {kTelnetWill, kTelnetEcho}};
  static_assert(sizeof kOffer / sizeof kOffer[0] * kReplySize == kOfferSize);
  std::size_t n = 0;
  for (const Request& request : kOffer) {
    OptionState& state =
        request.verb == kTelnetWill ? local_[request.option] : remote_[request.option];
    if (!state.enabled) state.pending = true;
    out[n++] = kTelnetIac;
    out[n++] = request.verb;
    out[n++] = request.option;
  }
  return n;
}

void TelnetCodec::TakePendingAsAgreed() {
  for (auto* side : {&local_, &remote_}) {
    for (OptionState& state : *side) {
      if (state.pending) state.enabled = true;
      state.pending = false;
    }
  }
}

// Each side's state of an option changes only on a request that differs from
// it, and is answered only when the change was not our own request: a
// request that matches the current state gets no answer, so two sides can
// never loop.
void TelnetCodec::Negotiate(State verb, std::uint8_t option, std::vector<std::uint8_t>& replies) {
  const bool remote_side = verb == State::kWill || verb == State::kWont;
  const bool wants_on = verb == State::kWill || verb == State::kDo;
  const bool supported = remote_side ? RemoteSupported(option) : LocalSupported(option);
  OptionState& state = remote_side ? remote_[option] : local_[option];
  const std::uint8_t yes = remote_side ? kTelnetDo : kTelnetWill;
  const std::uint8_t no = remote_side ? kTelnetDont : kTelnetWont;
  const bool answered_us = state.pending;
  state.pending = false;
  if (wants_on == state.enabled) return;
  if (wants_on && !supported) {
    Reply(replies, no, option);
    return;
  }
  state.enabled = wants_on;
  if (!answered_us) Reply(replies, wants_on ? yes : no, option);
}

std::size_t TelnetCodec::Decode(const std::uint8_t* in, std::size_t n, std::uint8_t* data,
                                std::vector<std::uint8_t>& replies) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = in[i];
    const State state = state_;
    const Step step = kSteps[Row(state)][kClassOf[b]];
    state_ = step.next;
    switch (step.action) {
      case Action::kNone:
        break;
      case Action::kEmit:
        data[out++] = b;
        break;
      case Action::kCarriageReturn:
        data[out++] = b;
        if (!RemoteBinary()) state_ = State::kCr;
        break;
      case Action::kNegotiate:
        Negotiate(state, b, replies);
        break;
      case Action::kOpenSubnegotiation:
        subnegotiation_length_ = 0;
        break;
      case Action::kSubnegotiate:
        if (++subnegotiation_length_ > kMaxSubnegotiation) state_ = State::kData;
        break;
    }
  }
  return out;
}

std::size_t TelnetCodec::Encode(const std::uint8_t* data, std::size_t n, std::uint8_t* out,
                                std::size_t room, std::size_t& written) {
  written = 0;
  std::size_t taken = 0;
  for (; taken < n; ++taken) {
    const std::uint8_t b = data[taken];
    const std::size_t need = (cr_pending_ ? 1 : 0) + (b == kTelnetIac ? 2 : 1);
    if (room - written < need) break;
    if (cr_pending_) {
      cr_pending_ = false;
      if (b == '\n') {
        out[written++] = b;
        continue;
      }
      out[written++] = 0;
    }
    if (b == kTelnetIac) out[written++] = kTelnetIac;
    out[written++] = b;
    if (b == '\r' && !LocalBinary()) cr_pending_ = true;
  }
  return taken;
}

std::size_t TelnetCodec::Settle(std::uint8_t* out) {
  if (!cr_pending_) return 0;
  cr_pending_ = false;
  out[0] = 0;
  return 1;
}
