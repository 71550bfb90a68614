#include "terminal/pty_manager.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/logging.hpp"
#include "stream_utf8/stream_utf8_decoder.hpp"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kDrainLimit = std::chrono::seconds(2);
constexpr auto kStopAllLimit = std::chrono::seconds(2);
constexpr std::size_t kReadBlock = 4096;
constexpr std::uint16_t kDefaultCols = 80;
constexpr std::uint16_t kDefaultRows = 24;

std::string not_found(const std::string& session_id) {
  return "Session '" + session_id + "' not found";
}

// What the reader and the waiter of one session share: the page's channel
// and the exit-sent flag. Each output message is sent while holding the
// lock with exit-sent clear, and the exit message sets it under the same
// lock, so no output can follow the exit message.
struct SessionOutput {
  explicit SessionOutput(OutputChannel output) : channel(std::move(output)) {}
  std::mutex mutex;  // the exit-sent lock
  bool exit_sent = false;
  OutputChannel channel;
};

// What the reader tells its waiter.
struct ReaderProgress {
  std::atomic<bool> finished{false};
  // Paused because the page has not taken the output already sent.
  std::atomic<bool> waiting_for_page{false};
};

// Sends one chunk of text; false when the reader must stop.
bool send_output(SessionOutput& output, std::atomic<bool>& stop, const std::string& text) {
  std::lock_guard lock(output.mutex);
  if (output.exit_sent)
    return false;
  if (!output.channel.send(nlohmann::json(text))) {
    stop.store(true);
    return false;
  }
  return true;
}

// The reader thread: forwards terminal output as it decodes, pausing while
// the page lags behind the channel by more than its window, until the
// output ends, the session is stopped or the page's channel is gone.
void read_output(platform::PtyReader reader, std::shared_ptr<SessionOutput> output,
                 std::shared_ptr<std::atomic<bool>> stop,
                 std::shared_ptr<ReaderProgress> progress) {
  StreamUtf8Decoder decoder;
  std::array<std::byte, kReadBlock> buffer;
  while (!stop->load()) {
    if (output->channel.is_over_window()) {
      progress->waiting_for_page.store(true);
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    progress->waiting_for_page.store(false);
    Result<platform::PtyRead> got = reader.read(buffer);
    if (!got) {
      log::logger(log::kPty).warn("PTY reader failed: {}", got.error());
      stop->store(true);
      break;
    }
    if (got->kind == platform::PtyRead::Kind::woken)
      break;
    if (got->kind == platform::PtyRead::Kind::end) {
      if (auto rest = decoder.finish())
        send_output(*output, *stop, *rest);
      break;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), got->size);
    if (auto text = decoder.decode(bytes); text && !send_output(*output, *stop, *text))
      break;
  }
  progress->waiting_for_page.store(false);
  progress->finished.store(true);
}

// Waits for the program: polls every 10 ms until it ends, the stop flag is
// set or the page's channel is gone (its document was replaced or closed
// it), in which case it is killed and collected. A session nobody can see
// any more, not even an idle one that never writes, does not outlive its
// page.
std::int32_t wait_for_exit(platform::PtyChild& child, const std::atomic<bool>& stop,
                           const OutputChannel& channel) {
  auto kill_and_wait = [&child]() -> std::int32_t {
    (void)child.kill();
    auto waited = child.wait();
    return waited ? static_cast<std::int32_t>(*waited) : -1;
  };
  for (;;) {
    if (stop.load() || !channel.is_open())
      return kill_and_wait();
    auto polled = child.try_wait();
    if (!polled) {
      (void)kill_and_wait();
      return -1;
    }
    if (*polled)
      return static_cast<std::int32_t>(**polled);
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Gives the reader time to pass on what the program wrote before it ended:
// until the reader finishes, or for 2 seconds in which it was not held up
// by the page. A page that is slow to take the output does not lose it; a
// terminal kept open by a leftover background process does not hold the
// session open. At application exit the wait ends at once.
void drain(const ReaderProgress& progress, const std::atomic<bool>& exiting) {
  auto counted = Clock::duration::zero();
  auto last = Clock::now();
  while (!progress.finished.load() && !exiting.load() && counted < kDrainLimit) {
    std::this_thread::sleep_for(kPollInterval);
    const auto now = Clock::now();
    if (!progress.waiting_for_page.load())
      counted += now - last;
    last = now;
  }
}

struct WaiterInputs {
  platform::PtyChild child;
  platform::PtyReader reader;
  OutputChannel channel;
  std::string session_id;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<PtySessionTable> table;
  std::shared_ptr<std::atomic<bool>> exiting;
  std::shared_ptr<std::atomic<bool>> done;
};

// The waiter thread: owns the program and the reader thread, removes the
// session's entry when the program has ended, and sends the exit message
// last.
void wait_session(WaiterInputs in) {
  auto output = std::make_shared<SessionOutput>(in.channel);
  auto progress = std::make_shared<ReaderProgress>();
  const platform::PtyWaker waker = in.reader.waker();
  std::thread reader_thread;
  try {
    reader_thread = std::thread(read_output, std::move(in.reader), output, in.stop, progress);
  } catch (const std::exception&) {
    // Without a reader the session cannot show anything: it ends.
    in.stop->store(true);
    progress->finished.store(true);
  }

  const std::int32_t exit_code = wait_for_exit(in.child, *in.stop, output->channel);

  {
    std::lock_guard lock(in.table->mutex);
    auto found = in.table->sessions.find(in.session_id);
    // The id may already name a newer session; only this session's own
    // entry is removed.
    if (found != in.table->sessions.end() && found->second.stop_requested == in.stop)
      in.table->sessions.erase(found);
  }

  drain(*progress, *in.exiting);
  in.stop->store(true);
  waker.wake();
  if (reader_thread.joinable())
    reader_thread.join();

  {
    std::lock_guard lock(output->mutex);
    output->exit_sent = true;
    nlohmann::ordered_json exit;
    exit["exitCode"] = exit_code;
    exit["sessionId"] = in.session_id;
    exit["type"] = "exit";
    (void)output->channel.send(nlohmann::json(exit.dump()));
  }
  in.done->store(true);
}

}  // namespace

std::string pty_command_flag(const std::string& program) {
  return program.find("cmd") != std::string::npos ? "/C" : "-c";
}

PtyManager::PtyManager(DesktopUpdateState& update_state, std::function<ShellProgram()> shell)
    : update_state_(update_state), shell_(std::move(shell)) {}

PtyManager::~PtyManager() {
  std::lock_guard lock(mutex_);
  exiting_->store(true);
  {
    std::lock_guard table_lock(table_->mutex);
    for (auto& [id, session] : table_->sessions)
      session.stop_requested->store(true);
  }
  for (Waiter& waiter : waiters_)
    waiter.thread.join();
}

void PtyManager::reap_waiters() {
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
}

Result<nlohmann::ordered_json> PtyManager::create_session(
    const std::string& session_id, const std::string& command, std::optional<std::uint16_t> cols,
    std::optional<std::uint16_t> rows, std::optional<std::string> cwd,
    std::optional<std::map<std::string, std::string>> env, OutputChannel output) {
  std::lock_guard lock(mutex_);
  reap_waiters();
  Result<UpdateActivityGuard> guard = update_state_.take_activity_guard();
  if (!guard)
    return fail(guard.error());
  std::unique_lock table_lock(table_->mutex);
  if (table_->sessions.contains(session_id))
    return fail("Session '" + session_id + "' already exists");

  Result<platform::PtyPair> pair =
      platform::open_pty({rows.value_or(kDefaultRows), cols.value_or(kDefaultCols)});
  if (!pair)
    return fail("Failed to open PTY: " + pair.error());

  const ShellProgram shell = shell_();
  platform::PtyCommand spawned{.program = shell.program};
  if (!command.empty())
    spawned.arguments = {pty_command_flag(shell.program), command};
  spawned.working_directory = std::move(cwd);
  if (env)
    spawned.environment = std::move(*env);

  Result<platform::PtyReader> reader = pair->master.clone_reader();
  if (!reader)
    return fail("Failed to clone PTY reader: " + reader.error());
  Result<platform::PtyWriter> writer = pair->master.take_writer();
  if (!writer)
    return fail("Failed to get PTY writer: " + writer.error());
  Result<platform::PtyChild> child = pair->slave.spawn(spawned);
  if (!child)
    return fail("Failed to spawn command: " + child.error());
  const std::optional<std::uint32_t> pid = child->process_id();
  // The program holds its side now; once it (and whatever it started) lets
  // go, reading reports the end of output.
  { platform::PtySlave dropped = std::move(pair->slave); }

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto locked_writer = std::make_shared<PtySession::LockedWriter>(std::move(*writer));
  table_->sessions.emplace(session_id, PtySession{
                                           .guard = std::move(*guard),
                                           .master = std::move(pair->master),
                                           .writer = std::move(locked_writer),
                                           .stop_requested = stop,
                                       });
  table_lock.unlock();

  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    waiters_.push_back(Waiter{
        .thread = std::thread(wait_session,
                              WaiterInputs{
                                  .child = std::move(*child),
                                  .reader = std::move(*reader),
                                  .channel = std::move(output),
                                  .session_id = session_id,
                                  .stop = stop,
                                  .table = table_,
                                  .exiting = exiting_,
                                  .done = done,
                              }),
        .done = done,
    });
  } catch (const std::exception& error) {
    // No thread, no session: the entry goes, and the program with the
    // child handle when this frame ends.
    std::lock_guard relock(table_->mutex);
    table_->sessions.erase(session_id);
    return fail(std::string("Failed to spawn command: ") + error.what());
  }

  nlohmann::ordered_json result;
  result["pid"] = pid ? nlohmann::ordered_json(*pid) : nlohmann::ordered_json(nullptr);
  result["session_id"] = session_id;
  return result;
}

namespace {

boost::asio::awaitable<Status> write_locked(std::shared_ptr<PtySession::LockedWriter> writer,
                                            std::string data) {
  std::lock_guard lock(writer->mutex);
  if (auto wrote = writer->writer.write_all(data); !wrote)
    co_return fail("Failed to write to PTY: " + wrote.error());
  if (auto flushed = writer->writer.flush(); !flushed)
    co_return fail("Failed to flush PTY writer: " + flushed.error());
  co_return Status{};
}

}  // namespace

boost::asio::awaitable<Status> PtyManager::write_input(std::string session_id, std::string data,
                                                       boost::asio::thread_pool& blocking) {
  std::shared_ptr<PtySession::LockedWriter> writer;
  {
    std::lock_guard lock(mutex_);
    std::lock_guard table_lock(table_->mutex);
    auto found = table_->sessions.find(session_id);
    if (found == table_->sessions.end())
      co_return fail(not_found(session_id));
    writer = found->second.writer;
  }
  std::string failure;
  try {
    co_return co_await boost::asio::co_spawn(blocking.get_executor(),
                                             write_locked(std::move(writer), std::move(data)),
                                             boost::asio::use_awaitable);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  co_return fail("PTY input task failed: " + failure);
}

Status PtyManager::resize(const std::string& session_id, std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard lock(mutex_);
  std::lock_guard table_lock(table_->mutex);
  auto found = table_->sessions.find(session_id);
  if (found == table_->sessions.end())
    return fail(not_found(session_id));
  if (auto resized = found->second.master.resize({rows, cols}); !resized)
    return fail("Failed to resize PTY: " + resized.error());
  return {};
}

Status PtyManager::kill_locked(const std::string& session_id) {
  std::lock_guard table_lock(table_->mutex);
  auto found = table_->sessions.find(session_id);
  if (found != table_->sessions.end())
    found->second.stop_requested->store(true);
  return {};
}

Status PtyManager::kill(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  return kill_locked(session_id);
}

void PtyManager::stop_all() {
  std::lock_guard lock(mutex_);
  exiting_->store(true);
  std::vector<std::string> ids;
  {
    std::lock_guard table_lock(table_->mutex);
    for (const auto& [id, session] : table_->sessions)
      ids.push_back(id);
  }
  for (const std::string& id : ids) {
    if (auto stopped = kill_locked(id); !stopped)
      log::logger(log::kPty).warn("Failed to stop PTY session: {}", stopped.error());
  }
  const auto deadline = Clock::now() + kStopAllLimit;
  for (;;) {
    {
      std::lock_guard table_lock(table_->mutex);
      if (table_->sessions.empty())
        return;
    }
    if (Clock::now() >= deadline)
      return;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::size_t PtyManager::live_sessions() {
  std::lock_guard table_lock(table_->mutex);
  return table_->sessions.size();
}

}  // namespace quillon
