/*
 * Drives the console's interactive input over a raw-mode terminal. RawMode switches the input
 * descriptor to byte-at-a-time reading and puts the saved settings back when it goes out of scope.
 * ReadByte fetches single bytes with an optional time limit, and ReadKey turns them, short escape
 * sequences included, into KeyPress values. Select and Prompt each hold a RawMode for their whole
 * loop, read keys until Enter, Ctrl-C or end of input, and draw through Print. RenderList only
 * builds a string.
 */
#include "cmd/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tl::cmd::term {
namespace {

// Raw input (no line editing, echo or signal keys) for as long as it lives;
// output processing stays on, so "\n" still starts a new line.
class RawMode {
 public:
  // Fails before changing anything when the descriptor refuses tcgetattr or tcsetattr; the
  // untouched settings stay in saved so the destructor can restore them.
  static Result<RawMode> Enter(int fd) {
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return Fail("not a terminal");
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    // VMIN 1 with VTIME 0 makes each read block until one byte arrives, with no timer; ReadByte
    // adds its own limit through poll.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) return Fail("not a terminal");
    return RawMode(fd, saved);
  }
  RawMode(RawMode&& o) noexcept : fd_(o.fd_), saved_(o.saved_) { o.fd_ = -1; }
  RawMode& operator=(RawMode&&) = delete;
  ~RawMode() {
    // TCSADRAIN lets pending output, such as the final redraw, go out before the old settings
    // return; a moved-from object has fd -1 and restores nothing.
    if (fd_ >= 0) ::tcsetattr(fd_, TCSADRAIN, &saved_);
  }

 private:
  RawMode(int fd, termios saved) : fd_(fd), saved_(saved) {}
  int fd_;
  termios saved_;
};

enum class Key { kUp, kDown, kEnter, kBackspace, kInterrupt, kEnd, kChar, kOther };

struct KeyPress {
  Key key = Key::kOther;
  char c = 0;
};

// One byte; 0 at the end of input. waitMs < 0 waits for ever; a byte that
// does not come in time gives -1.
int ReadByte(int fd, int wait_ms) {
  if (wait_ms >= 0) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, wait_ms);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return -1;
  }
  unsigned char b;
  for (;;) {
    ssize_t n = ::read(fd, &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    // End of file (read gives 0) and any error other than an interrupt both come out as 0, the
    // end-of-input value.
    return 0;
  }
}

KeyPress ReadKey(int fd) {
  int b = ReadByte(fd, -1);
  switch (b) {
    case 0:
    case 4:
      return {Key::kEnd};
    case 3:
      return {Key::kInterrupt};
    case '\r':
    case '\n':
      return {Key::kEnter};
    case 127:
    case 8:
      return {Key::kBackspace};
    case 16:  // Ctrl-P
      return {Key::kUp};
    case 14:  // Ctrl-N
      return {Key::kDown};
    case 27: {
      // ESC [ A / ESC O A and their B; a lone ESC is ignored.
      int b1 = ReadByte(fd, 50);
      // The 50 ms wait tells a sequence from a lone Escape key: the bytes of an arrow sequence
      // arrive together, so a missing follow-up byte gives -1 and kOther.
      if (b1 != '[' && b1 != 'O') return {Key::kOther};
      int b2 = ReadByte(fd, 50);
      if (b2 == 'A') return {Key::kUp};
      if (b2 == 'B') return {Key::kDown};
      return {Key::kOther};
    }
    default:
      // Bytes 128 to 255 pass too, so each byte of a UTF-8 character is appended on its own;
      // Prompt's backspace relies on that.
      if (b >= 32) return {Key::kChar, static_cast<char>(b)};
      return {Key::kOther};
  }
}

}  // namespace

void Terminal::Print(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), out_);
  // Flushing after each write makes every redraw visible at once, whatever the stream's buffering.
  std::fflush(out_);
}

Result<Selection> Terminal::Select(std::string_view label, const std::vector<std::string>& items, size_t cursor) {
  if (items.empty()) return Fail("no items");
  auto raw = RawMode::Enter(in_);
  if (!raw) return Fail(raw.error());
  if (cursor >= items.size()) cursor = 0;
  auto draw = [&](bool again) {
    std::string s;
    // Back to the label's line and clear what was drawn before.
    if (again) s += "\r\x1b[" + std::to_string(items.size()) + "A\x1b[J";
    s += "\x1b[?25l";
    s += std::string(label) + ":\n";
    for (size_t i = 0; i < items.size(); ++i) {
      s += i == cursor ? "  \u25B8 " : "    ";
      s += items[i];
      if (i + 1 < items.size()) s += '\n';
    }
    Print(s);
  };
  draw(false);
  // Replaces the whole menu with one line, the label followed by the chosen text or the error
  // text, and shows the cursor again.
  auto finish = [&](std::string_view tail) {
    Print("\r\x1b[" + std::to_string(items.size()) + "A\x1b[J" + std::string(label) + ": " + std::string(tail) +
          "\n\x1b[?25h");
  };
  for (;;) {
    KeyPress k = ReadKey(in_);
    switch (k.key) {
      case Key::kUp:
        // Wraps around: with three items, Up at 0 goes to 2 and Down at 2 goes back to 0.
        cursor = cursor == 0 ? items.size() - 1 : cursor - 1;
        draw(true);
        break;
      case Key::kDown:
        cursor = (cursor + 1) % items.size();
        draw(true);
        break;
      case Key::kChar:
        // k and j move like Up and Down; any other printable key moves nothing but still redraws.
        if (k.c == 'k') cursor = cursor == 0 ? items.size() - 1 : cursor - 1;
        if (k.c == 'j') cursor = (cursor + 1) % items.size();
        draw(true);
        break;
      case Key::kEnter:
        finish(items[cursor]);
        return Selection{cursor, items[cursor]};
      case Key::kInterrupt:
        finish(kInterrupt);
        return Fail(std::string(kInterrupt));
      case Key::kEnd:
        finish(kEndOfInput);
        return Fail(std::string(kEndOfInput));
      default:
        break;
    }
  }
}

Result<std::string> Terminal::Prompt(std::string_view label,
                                     const std::function<Status(std::string_view)>& validate) {
  auto raw = RawMode::Enter(in_);
  if (!raw) return Fail(raw.error());
  const std::string head = std::string(label) + ": ";
  std::string line;
  Print(head);
  for (;;) {
    KeyPress k = ReadKey(in_);
    switch (k.key) {
      case Key::kChar:
        line += k.c;
        Print(std::string_view(&k.c, 1));
        break;
      case Key::kBackspace:
        if (!line.empty()) {
          // A whole UTF-8 character goes.
          do line.pop_back();
          while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80);
          Print("\b \b");
        }
        break;
      case Key::kEnter: {
        Status ok = validate(line);
        if (ok) {
          Print("\n");
          return line;
        }
        // A refused line is cleared and the label printed again on a new line, so the user retypes
        // it whole.
        Print("\n\u2717 " + ok.error().text() + "\n" + head);
        line.clear();
        break;
      }
      case Key::kInterrupt:
        Print("\n");
        return Fail(std::string(kInterrupt));
      case Key::kEnd:
        Print("\n");
        return Fail(std::string(kEndOfInput));
      default:
        break;
    }
  }
}

std::string RenderList(const std::vector<ListItem>& items, std::string_view bullet) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += '\n';
    // Two blanks per level: an item at level 2 with bullet "-" becomes four blanks, "- " and its
    // text.
    out.append(static_cast<size_t>(items[i].level) * 2, ' ');
    out += bullet;
    out += ' ';
    out += items[i].text;
  }
  return out;
}

}  // namespace tl::cmd::term
