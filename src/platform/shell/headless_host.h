// The headless host: the shell without a window, for tests and scripts. It
// reads one JSON object per line from an input stream and writes one JSON
// object per line to an output stream:
//   {"id":N,"cmd":"name","args":{...}}  runs a command; its answer is
//       {"id":N,"ok":VALUE} or {"id":N,"error":BODY}. Commands run
//       concurrently; answers carry their id and may come in any order.
//   {"dialog":"/absolute/path"} or {"dialog":null}  queues the answer of the
//       next file dialog (a dialog with no queued answer is cancelled). A
//       path ending in "/" names a folder: a save dialog then answers the
//       name it proposed in that folder, as a user keeping the proposal does.
//   {"close":true}  requests the window close, as the desktop window's close
//       button would, and waits until that close request is over.
//   Every event is written as {"event":NAME,"payload":VALUE}. A line that is
//   none of these is answered {"input_error":{"line":L,"reason":TEXT}}.
// End of input first waits until every command read so far has answered, then
// requests the close (when the window is still open) and waits for it.
//
// Output lines are written whole, one at a time, from any thread. The output
// stream must not be flushed by anyone else (an input stream tied to it would
// flush it from the reading thread: untie it).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/shell/scripted_file_dialogs.h"

namespace tovren::platform::shell {

class HeadlessHost {
 public:
  // Answers a command: ok true with the success value, false with the
  // failure value, each as compact JSON text. Called once, from any thread.
  using Reply = std::function<void(bool ok, std::string json_text)>;
  // Runs one command; must not block for long (it hands the work on).
  using CommandHandler = std::function<void(std::string name, json::Json arguments, Reply reply)>;
  // A close request of the window. True: the window closes now. False: the
  // close is prevented for now and goes on elsewhere; `finished` is called
  // once when that attempt is over (whether or not it closed the window).
  using CloseHandler = std::function<bool(std::function<void()> finished)>;

  // Exit statuses of run().
  static constexpr int kExitClosed = 0;
  static constexpr int kExitCloseRefused = 3;

  explicit HeadlessHost(std::ostream& out);
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  void set_handlers(CommandHandler command, CloseHandler close);

  ScriptedFileDialogs& dialogs() { return dialogs_; }

  // Reads the input to its end (or until the window has closed) and answers
  // as described above. Returns kExitClosed when the window closed, and
  // kExitCloseRefused when input ended and the close was refused. With
  // `input_fd`, the descriptor `in` reads from, a window closed from
  // elsewhere (a command, the page) ends the run while no input is waiting;
  // without it the run notices the closed window at the next line.
  int run(std::istream& in, int input_fd = -1);

  // Writes {"event":NAME,"payload":PAYLOAD}; `payload_json` is compact JSON.
  void emit_event(std::string_view name, const json::Json& payload);

  // Asks the window to close as if its close button was pressed. False when
  // the window is already gone.
  bool request_window_close();
  bool window_open() const;

 private:
  // With a descriptor: waits until input is buffered or readable; false when
  // the window closed meanwhile.
  bool wait_for_input(std::istream& in, int input_fd) const;
  void write_line(const std::string& line);
  void handle_line(std::string_view line, std::size_t line_number);
  void close_and_wait();
  void input_error(std::size_t line_number, std::string_view reason);

  std::ostream& out_;
  std::mutex out_mutex_;
  ScriptedFileDialogs dialogs_;
  CommandHandler command_;
  CloseHandler close_;

  mutable std::mutex state_mutex_;
  std::condition_variable state_cv_;
  bool window_open_ = true;
  std::size_t in_flight_ = 0;
  std::size_t close_attempts_finished_ = 0;
};

}  // namespace tovren::platform::shell
