/*
 * Serves the live page over HTTP: fixed files, the arena, a stream of updates and the teacher's
 * commands. publish() only stores a snapshot; the updater thread turns the latest one into a
 * single text each period, and the handler of every open page waits on changed_ to send that same
 * text. Commands go the other way, checked here and then passed to ask_. mutex_ guards the
 * hand-over between these threads. Stopping sets stopping_ before it stops the server, because
 * waiting streams leave only on that flag.
 */
#include "sim/http_page.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "sim/access_token.h"
#include "sim/page_files.h"
#include "sim/page_state.h"

namespace {

using Json = nlohmann::json;

// The page may load only its own files and talk only to botsim.
constexpr char kSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// A thread for each page and a few for the other requests; while all are
// busy, connections wait in the listening socket's backlog, not in botsim.
constexpr std::size_t kWorkers = HttpPage::kMaxPages + 8;
constexpr auto kReadLimit = std::chrono::seconds(2);  // for a request; also how long stopping may take
constexpr time_t kKeepAliveSeconds = 2;
constexpr int kSendBuffer = 64 * 1024;  // bytes a page may leave unread, a second of updates or so

// The page's commands pass through this list; any other gets a 400 and never reaches ask_.
const std::set<std::string> kTeacherCommands = {"pause", "resume", "step", "reset", "place_bot"};

// Browsers are told not to guess types (nosniff), so a script or style sheet served under the
// wrong one would be refused.
std::string contentType(std::string_view path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (path.ends_with(".css")) return "text/css; charset=utf-8";
    return "application/octet-stream";
}

// The library's pool, with room for only as many waiting connections as it
// has threads: the thread that accepts waits for room.
class BoundedPool : public httplib::TaskQueue {
public:
    // room_ limits only the connections waiting in jobs_; those being served have already been
    // taken out of it.
    explicit BoundedPool(std::size_t threads) : room_(threads) {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> task) override {
        std::unique_lock lock(mutex_);
        // stopping_ ends the wait as well, or the accepting thread could hang here while the pool
        // shuts down.
        changed_.wait(lock, [&] { return jobs_.size() < room_ || stopping_; });
        jobs_.push_back(std::move(task));
        // Workers and the accepting thread wait on the same condition variable, so waking just one
        // could wake the wrong one.
        changed_.notify_all();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        // Joined without the lock, which the workers need in order to see stopping_ and finish.
        for (std::thread& thread : threads_) thread.join();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
                // Stopping alone doesn't end a worker: jobs still queued are run first.
                if (jobs_.empty()) return;
                task = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // A place in the queue has come free, which the accepting thread may be waiting for.
            changed_.notify_all();
            task();
        }
    }

    std::size_t room_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

template <typename Value>
void setOption(socket_t socket, int name, const Value& value) {
    // The size comes from the value's own type, so callers must pass exactly the type the option
    // expects, such as int or timeval.
    setsockopt(socket, SOL_SOCKET, name, reinterpret_cast<const char*>(&value), sizeof value);
}

void socketOptions(socket_t socket) {
    // Taken over by each connection accepted: a send to a page that reads
    // nothing gives up, however the library waits, and little waits for it.
#ifdef _WIN32
    setOption(socket, SO_EXCLUSIVEADDRUSE, 1);  // nobody else on our port
    // Windows takes this limit as a DWORD of milliseconds, other systems as a timeval.
    setOption(socket, SO_SNDTIMEO,
              static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(HttpPage::kSendLimit).count()));
#else
    setOption(socket, SO_REUSEADDR, 1);
    // The cast drops fractions of a second, and a timeval of zero means no limit, so kSendLimit
    // must be at least one second.
    setOption(socket, SO_SNDTIMEO, timeval{std::chrono::duration_cast<std::chrono::seconds>(HttpPage::kSendLimit).count(), 0});
#endif
    setOption(socket, SO_SNDBUF, kSendBuffer);
}

void answerJson(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    // dump() throws on strings that are not UTF-8, so a body must hold only valid text.
    response.set_content(body.dump(), "application/json");
}

}  // namespace

class HttpPage::Impl {
public:
    Impl(const std::string& address, std::uint16_t port, const Scenario& scenario, Ask ask, EventLog& log)
        : arena_(pageArena(scenario)), ask_(std::move(ask)), log_(log), token_(access_token::make()) {
        // The library owns the pool it gets from here and deletes it when listening ends.
        server_.new_task_queue = [] { return new BoundedPool(kWorkers); };
        server_.set_socket_options(socketOptions);
        server_.set_read_timeout(kReadLimit);
        server_.set_write_timeout(kSendLimit);
        // An idle connection kept open occupies a worker, so this also sets how soon that worker
        // is free again.
        server_.set_keep_alive_timeout(kKeepAliveSeconds);
        server_.set_payload_max_length(kMaxRequestBody);
        server_.set_default_headers({{"Content-Security-Policy", kSecurityPolicy},
                                     {"X-Content-Type-Options", "nosniff"},
                                     {"Referrer-Policy", "no-referrer"},
                                     {"Cache-Control", "no-store"}});
        route();
        // Port 0 lets the system choose, so from here on the address is built from bound, not from
        // port; -1 stands for failure in both branches.
        const int bound = port == 0 ? server_.bind_to_any_port(address)
                                    : (server_.bind_to_port(address, port) ? port : -1);
        if (bound < 0) throw std::runtime_error("cannot listen for the live page on " + address + ":" + std::to_string(port));
        const std::string url = "http://" + address + ":" + std::to_string(bound) + "/";
        if (address.rfind("127.", 0) != 0)
            log.line("warning: " + address + " is not a loopback address: other machines can open the live page");
        log.line("live page on " + url);
        if (address == "0.0.0.0") {
            for (const std::string& reachable : net::interfaceAddresses())
                log.line("  students open http://" + reachable + ":" + std::to_string(bound) + "/");
        }
        // Browsers keep the part after # to themselves: the token is not in the request for the
        // page, and /control expects it in the X-Token header.
        log.line("teacher's controls on " + url + "#token=" + token_);
        updater_ = std::thread([this] { update(); });
        listener_ = std::thread([this] {
            server_.listen_after_bind();
            listenerEnded_ = true;
        });
        // Until it runs, stopping it would not end it; a listener that ended
        // at once never will.
        while (!server_.is_running() && !listenerEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (listenerEnded_) {
            // The destructor doesn't run when the constructor throws, and destroying a thread that
            // is still joinable would end the program.
            stopThreads();
            throw std::runtime_error("the live page's listener on " + address + ":" + std::to_string(bound) +
                                     " ended at once");
        }
    }

    ~Impl() { stopThreads(); }

    // Wakes nobody: the updater looks at its next period, and of several snapshots published
    // within one period only the last is shown.
    void publish(Snapshot snapshot) {
        std::lock_guard lock(mutex_);
        latest_ = std::move(snapshot);
        fresh_ = true;
    }

private:
    void stopThreads() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // The streams must wake before the listener is joined, since its end waits for the pool's
        // workers and each open page holds one.
        changed_.notify_all();
        server_.stop();
        listener_.join();
        updater_.join();
    }

    void route() {
        server_.Get("/", [](const httplib::Request&, httplib::Response& response) { serveFile("/index.html", response); });
        // Only lower-case letters and underscores may stand before the extension, and serveFile()
        // looks the path up in the built-in table, not on disk.
        server_.Get(R"(/[a-z_]+\.(js|css|html))",
                    [](const httplib::Request& request, httplib::Response& response) { serveFile(request.path, response); });
        // Browsers ask for an icon unprompted; 204 answers that there is none.
        server_.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
        server_.Get("/arena", [this](const httplib::Request&, httplib::Response& response) {
            // arena_ is const and made once in the constructor, so handlers read it without the
            // lock.
            response.set_content(arena_, "application/json");
        });
        server_.Get("/events", [this](const httplib::Request&, httplib::Response& response) { stream(response); });
        server_.Post("/control", [this](const httplib::Request& request, httplib::Response& response) {
            control(request, response);
        });
    }

    static void serveFile(const std::string& path, httplib::Response& response) {
        for (std::size_t i = 0; i < kPageFileCount; ++i) {
            if (kPageFiles[i].path != path) continue;
            response.set_content(kPageFiles[i].content.data(), kPageFiles[i].content.size(), contentType(path));
            return;
        }
        response.status = 404;
    }

    // Each page waits for the next update and writes it; a page that lags
    // skips the updates it missed.
    void stream(httplib::Response& response) {
        // Adding before comparing keeps two pages that open at once from both taking the last
        // place. Were the limit 3, the third page would see 2 and stay, the fourth would see 3 and
        // give its place back.
        if (pages_.fetch_add(1) >= kMaxPages) {
            pages_.fetch_sub(1);
            response.status = 503;
            response.set_content("too many pages open\n", "text/plain");
            return;
        }
        // The provider outlives this call and may be copied, so the number of the last update sent
        // is held by shared pointer. Starting from 0, a new page gets the current frame at once if
        // there is one.
        auto seen = std::make_shared<std::uint64_t>(0);
        // The library calls the provider again after each true and ends the stream on false; the
        // last argument then gives the page's place back.
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, seen](std::size_t, httplib::DataSink& sink) {
                std::shared_ptr<const std::string> frame;
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return frameNumber_ > *seen || stopping_; });
                    if (stopping_) return false;
                    // Only the pointer is taken under the lock; the write happens after it is
                    // released, so a slow page delays neither the updater nor other pages.
                    frame = frame_;
                    *seen = frameNumber_;
                }
                if (sink.write(frame->data(), frame->size())) return true;
                log_.line("a live page dropped: it closed or did not read its updates");
                return false;
            },
            [this](bool) { pages_.fetch_sub(1); });
    }

    void control(const httplib::Request& request, httplib::Response& response) {
        if (!access_token::matches(request.get_header_value("X-Token"), token_))
            return answerJson(response, 403, {{"ok", false}, {"error", "the teacher's token is needed"}});
        // With false as third argument, malformed text gives a discarded value, which is not an
        // object, instead of an exception.
        const Json asked = Json::parse(request.body, nullptr, false);
        const auto cmd = asked.is_object() ? asked.find("cmd") : asked.end();
        // The order matters: cmd is dereferenced only once it is known to exist, and read as a
        // string only once it is known to be one, since get would throw on a number.
        if (!asked.is_object() || cmd == asked.end() || !cmd->is_string() || !kTeacherCommands.count(cmd->get<std::string>()))
            return answerJson(response, 400, {{"ok", false}, {"error", "not a request of the page"}});
        // Passes on the parsed request written out afresh, so what was checked is what is asked; a
        // repeated key has become a single value by then.
        const std::optional<std::string> answer = ask_(asked.dump(), kAskLimit);
        if (!answer) return answerJson(response, 503, {{"ok", false}, {"error", "botsim did not answer in time"}});
        const Json answered = Json::parse(*answer, nullptr, false);
        // value() throws on anything but an object, so ask_ has to answer with one; an object
        // without ok counts as a refusal and gives 400.
        answerJson(response, answered.value("ok", false) ? 200 : 400, answered);
    }

    void update() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (fresh_) {
                // Cleared before the lock is released, so a snapshot published while the text is
                // being built sets it again and is taken next time.
                fresh_ = false;
                // Copied so that pageState() can run unlocked and publish() doesn't wait for it.
                const Snapshot snapshot = latest_;
                lock.unlock();
                auto frame = std::make_shared<const std::string>("data: " + pageState(snapshot) + "\n\n");
                lock.lock();
                frame_ = std::move(frame);
            }
            if (frame_) {
                // Goes up each period even without a new snapshot: the last frame is sent again,
                // and a page that has closed shows itself by a failed write.
                ++frameNumber_;
                changed_.notify_all();
            }
            // The predicate looks only at stopping_, so other wake-ups don't shorten the period.
            changed_.wait_for(lock, kUpdatePeriod, [&] { return stopping_; });
        }
    }

    const std::string arena_;
    const Ask ask_;
    EventLog& log_;
    const std::string token_;
    httplib::Server server_;
    std::atomic<std::size_t> pages_{0};
    std::atomic<bool> listenerEnded_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    Snapshot latest_;
    bool fresh_ = false;  // latest_ is newer than frame_
    // Null until the first snapshot has been turned into text; until then frameNumber_ stays 0 and
    // the streams wait.
    std::shared_ptr<const std::string> frame_;
    std::uint64_t frameNumber_ = 0;
    bool stopping_ = false;

    std::thread updater_;
    std::thread listener_;
};

HttpPage::HttpPage(const std::string& address, std::uint16_t port, const Scenario& scenario, Ask ask, EventLog& log)
    : impl_(std::make_unique<Impl>(address, port, scenario, std::move(ask), log)) {}

// Defined here because deleting impl_ needs the complete Impl, which only this file has.
HttpPage::~HttpPage() = default;

void HttpPage::publish(Snapshot snapshot) { impl_->publish(std::move(snapshot)); }
