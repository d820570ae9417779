/*
 * Reads one command at a time from the tokenizer and replays it on the PathBuilder. run picks the
 * letter and base_; execute and its helpers read all arguments before drawing, then update
 * current_ and, for curves, control_. So a command cut short leaves no partial segment, and the
 * next command finds the state it needs for relative points and reflection.
 */
#include "svg/path_data.h"

#include <optional>

#include "svg/path_tokenizer.h"

namespace tidecaster::svg {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The state of one interpretation: the current point, the last control point
// and the command letters that decide reflection and repetition.
class PathInterpreter {
 public:
  PathInterpreter(std::string_view d, PathBuilder& builder) : tokens_(d), builder_(builder) {}

  void run() {
    while (tokens_.hasMore()) {
      char letter;
      if (tokens_.atCommand()) {
        letter = tokens_.command();
      } else if (repeat_ == '\0' || repeat_ == 'Z' || repeat_ == 'z') {
        // A number with no command to repeat ends the path. Repeating Z would never end, since it
        // reads no argument.
        return;
      } else {
        letter = repeat_;
      }
      // "M 0 0 10 0 10 10" is one moveTo and two lineTo calls.
      repeat_ = letter == 'M' ? 'L' : letter == 'm' ? 'l' : letter;
      bool relative = letter >= 'a' && letter <= 'z';
      // Fixed for the whole command, so both control points and the end of a "c" are relative to
      // the same point.
      base_ = relative ? current_ : Point{};
      if (!execute(upper(letter))) return;
      previous_ = upper(letter);
    }
  }

 private:
  std::optional<double> x() {
    std::optional<double> v = tokens_.number();
    return v ? std::optional<double>(*v + base_.x) : std::nullopt;
  }
  std::optional<double> y() {
    std::optional<double> v = tokens_.number();
    return v ? std::optional<double>(*v + base_.y) : std::nullopt;
  }

  // Reads the arguments of one command and draws it; false when reading failed.
  bool execute(char command) {
    switch (command) {
      case 'M': {
        // Separate declarators are evaluated left to right; as call arguments the two reads could
        // swap.
        auto px = x(), py = y();
        if (!px || !py) return false;
        builder_.moveTo(*px, *py);
        current_ = {*px, *py};
        return true;
      }
      case 'L': {
        auto px = x(), py = y();
        if (!px || !py) return false;
        builder_.lineTo(*px, *py);
        current_ = {*px, *py};
        return true;
      }
      case 'H': {
        auto px = x();
        if (!px) return false;
        builder_.lineTo(*px, current_.y);
        current_.x = *px;
        return true;
      }
      case 'V': {
        auto py = y();
        if (!py) return false;
        builder_.lineTo(current_.x, *py);
        current_.y = *py;
        return true;
      }
      case 'C': {
        auto x1 = x(), y1 = y();
        if (!x1 || !y1) return false;
        return cubic({*x1, *y1});
      }
      case 'S':
        return cubic(previous_ == 'C' || previous_ == 'S' ? reflection() : current_);
      case 'Q': {
        auto x1 = x(), y1 = y();
        if (!x1 || !y1) return false;
        return quad({*x1, *y1});
      }
      case 'T':
        // quad stores the reflected control, so in a run of T commands each reflects the one
        // before.
        return quad(previous_ == 'Q' || previous_ == 'T' ? reflection() : current_);
      case 'A':
        return arc();
      default:  // 'Z'
        builder_.close();
        current_ = builder_.start();
        return true;
    }
  }

  // With the current point (10, 0) and control (8, 3) this gives (12, −3).
  Point reflection() const { return {2 * current_.x - control_.x, 2 * current_.y - control_.y}; }

  bool cubic(Point first) {
    auto x2 = x(), y2 = y(), px = x(), py = y();
    if (!x2 || !y2 || !px || !py) return false;
    builder_.cubicTo(first.x, first.y, *x2, *y2, *px, *py);
    control_ = {*x2, *y2};
    current_ = {*px, *py};
    return true;
  }

  bool quad(Point control) {
    auto px = x(), py = y();
    if (!px || !py) return false;
    builder_.quadTo(control.x, control.y, *px, *py);
    control_ = control;
    current_ = {*px, *py};
    return true;
  }

  bool arc() {
    // Radii and rotation are not positions, so they bypass x and y and get no base_ added, even
    // for "a".
    auto rx = tokens_.number(), ry = tokens_.number(), rotation = tokens_.number();
    if (!rx || !ry || !rotation) return false;
    auto largeArc = tokens_.flag(), sweep = tokens_.flag();
    if (!largeArc || !sweep) return false;
    auto px = x(), py = y();
    if (!px || !py) return false;
    builder_.arcTo(*rx, *ry, *rotation, *largeArc, *sweep, *px, *py);
    current_ = {*px, *py};
    return true;
  }

  PathTokenizer tokens_;
  PathBuilder& builder_;
  Point current_;
  Point control_;
  Point base_;
  char previous_ = '\0';
  // Keeps its case, unlike previous_, so that a repeat stays relative or absolute.
  char repeat_ = '\0';
};

}  // namespace

void path(std::string_view d, PathBuilder& builder) { PathInterpreter(d, builder).run(); }

}  // namespace tidecaster::svg
