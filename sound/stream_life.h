// The life of an audio stream, one state machine for every device: whether the
// sound wants a stream, and where the device stands with it (closed, opening,
// attached, closing). The stream driver says what the sound needs (want, drop,
// lost); the device thread asks what to do next and reports what it did. Every
// transition is here; nothing else keeps a copy. Pure: the caller serialises
// the calls (the stream driver does, under its lock).
//
// The rule it keeps: after want(), the device ends with a stream attached,
// whatever it is doing at that moment. An open under way counts for it; a close
// asked for and not yet begun is called off; a close under way is followed by
// an open. A failed open spends the want, unless want() came again during it.
#pragma once

namespace dulk {

enum class StreamPhase { kClosed, kOpening, kAttached, kClosing };
enum class StreamAction { kNone, kOpen, kClose };

class StreamLife {
 public:
  // `wanted`: open at once, before any sound (a device that should be ready
  // for the first note).
  explicit StreamLife(bool wanted = false) : wanted_(wanted) {}

  // The stream's side: sound is about to play.
  void want();
  // Nothing plays any more: close, unless wanted again before the device
  // gets to it.
  void drop();
  // The attached stream no longer plays (a lost device): close it, and open
  // again while wanted. No effect unless attached.
  void lost();

  // The device thread: what to do next. kOpen moves to opening, kClose to
  // closing; from then on the stream renders nothing.
  StreamAction next();
  // The open asked for by next() has ended: attached, or closed.
  void opened(bool ok);
  // The close asked for by next() has ended.
  void closed();

  StreamPhase phase() const { return phase_; }
  bool wanted() const { return wanted_; }
  // next() would act.
  bool hasWork() const;
  // The stream is attached and meant to play: it may render and take the
  // timeline.
  bool delivering() const { return phase_ == StreamPhase::kAttached && wanted_ && !lost_; }

 private:
  StreamPhase phase_ = StreamPhase::kClosed;
  bool wanted_;
  bool lost_ = false;  // attached, but to be closed whatever is wanted
  bool wantedWhileOpening_ = false;
};

}  // namespace dulk
