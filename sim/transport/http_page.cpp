/*
 * Serves the live page with three kinds of threads: the front's, which puts complete requests in a
 * queue; the workers, which take them out and let the HTTP library route and answer them; and one
 * that turns snapshots into updates. An open page keeps its worker for as long as its event stream
 * lasts. The update thread asks for a snapshot by raising wanted_, publish() brings it, and the
 * finished frame is shared by the streams. mutex_ guards the queue, the snapshot, the frame and
 * the stop flag.
 */
#include "sim/transport/http_page.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "net/socket.h"
#include "sim/game/control_requests.h"
#include "sim/transport/access_token.h"
#include "sim/transport/http_front.h"
#include "sim/transport/http_request.h"
#include "sim/transport/page_files.h"
#include "sim/transport/page_state.h"

namespace {

using Json = nlohmann::json;

// A thread for each page and a few for the other requests, which come
// complete and are answered at once (a control request within kAskLimit).
constexpr std::size_t kWorkers = HttpPage::kMaxPages + 8;
constexpr std::size_t kQueued = kWorkers;  // complete requests waiting for a thread; one more is answered 503

std::string contentType(std::string_view path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (path.ends_with(".css")) return "text/css; charset=utf-8";
    return "application/octet-stream";
}

void answerJson(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::vector<std::string> pageHosts(const std::string& address, const std::vector<std::string>& named) {
    std::vector<std::string> hosts = {"localhost"};
    if (address == "0.0.0.0") {
        for (const std::string& reachable : net::interfaceAddresses()) hosts.push_back(reachable);
    } else {
        hosts.push_back(address);
    }
    for (const std::string& name : named) hosts.push_back(lowerCase(name));
    return hosts;
}

// A request the front has read, for the library to read again; what the
// library writes goes to the connection.
class RequestStream : public httplib::Stream {
public:
    // Keeps a reference: the request must outlive the stream.
    explicit RequestStream(const HttpFront::Request& request) : request_(request) {}

    bool is_readable() const override { return read_ < request_.text.size(); }
    bool is_writable() const override { return true; }
    // At the end count is 0, which the library takes as the end of the input. A text of 100 bytes
    // read in pieces of 64 gives 64, 36 and then 0.
    ssize_t read(char* bytes, size_t size) override {
        const std::size_t count = std::min(size, request_.text.size() - read_);
        std::memcpy(bytes, request_.text.data() + read_, count);
        read_ += count;
        return static_cast<ssize_t>(count);
    }
    // Reports the whole size or a failure, not a partial count, so the library has no rest to send
    // again.
    ssize_t write(const char* bytes, size_t size) override {
        return net::sendAll(request_.socket, bytes, size) ? static_cast<ssize_t>(size) : -1;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        const std::size_t colon = request_.peer.rfind(':');
        ip = request_.peer.substr(0, colon);
        port = std::atoi(request_.peer.c_str() + colon + 1);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    ::socket_t socket() const override { return static_cast<::socket_t>(request_.socket); }

private:
    const HttpFront::Request& request_;
    std::size_t read_ = 0;
};

// The library's routing and answers, for one complete request at a time.
// It streams only while it has a listening socket: the front's stands for it.
class PageServer : public httplib::Server {
public:
    // Only lends the library the socket's number: the front accepts on it and closes it.
    void open(net::socket_t listener) { svr_sock_ = static_cast<::socket_t>(listener); }
    void close() { svr_sock_ = INVALID_SOCKET; }
    // The true asks for one answer and then the end of the connection. What comes back in closed
    // is not needed, since work() closes the socket in either case.
    void serve(httplib::Stream& stream) {
        bool closed = true;
        process_request(stream, true, closed, nullptr);
    }
};

}  // namespace

class HttpPage::Impl {
public:
    Impl(const std::string& address, std::uint16_t port, const std::vector<std::string>& hostNames,
         const Scenario& scenario, Ask ask, EventLog& log)
        : arena_(pageArena(scenario)), ask_(std::move(ask)), log_(log), token_(access_token::make()) {
        net::socket_t listener = net::kNoSocket;
        try {
            listener = net::listenOn(port, address);
        } catch (const std::runtime_error& error) {
            throw std::runtime_error("cannot listen for the live page on " + address + ":" + std::to_string(port));
        }
        // Port 0 lets the system choose, so the real port is read back for the addresses logged
        // below.
        const std::uint16_t bound = net::localPort(listener);
        // The routes and the library's socket are set before the front and the workers start,
        // since the workers use them without a lock.
        route();
        server_.open(listener);
        const std::string url = "http://" + address + ":" + std::to_string(bound) + "/";
        if (address.rfind("127.", 0) != 0)
            log.line("warning: " + address + " is not a loopback address: other machines can open the live page");
        log.line("live page on " + url);
        if (address == "0.0.0.0") {
            for (const std::string& reachable : net::interfaceAddresses())
                log.line("  students open http://" + reachable + ":" + std::to_string(bound) + "/");
        }
        // A browser keeps the part after # to itself, so the token is not sent with the request
        // for the page.
        log.line("teacher's controls on " + url + "#token=" + token_);
        front_ = std::make_unique<HttpFront>(listener, HttpFront::Rules{pageHosts(address, hostNames), token_},
                                             [this](HttpFront::Request& request) { return take(request); });
        updater_ = std::thread([this] { update(); });
        for (std::size_t i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { work(); });
    }

    ~Impl() {
        // The front goes first, so that no request comes in while the rest stops.
        front_.reset();
        server_.close();
        {
            // Set under the lock, so that a thread which has just tested its condition cannot miss
            // the notice and sleep on. Both conditions are then notified: changed_ for the streams
            // and the update thread, queueChanged_ for idle workers.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        queueChanged_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        // The workers have ended and the front is gone, so the queue needs no lock.
        for (const HttpFront::Request& request : queued_) refuseAndClose(request.socket, 503, "botsim is stopping");
        updater_.join();
    }

    // Relaxed is enough: the flag is only a hint, and the snapshot itself passes under mutex_.
    bool wantsSnapshot() const { return wanted_.load(std::memory_order_relaxed); }

    // A snapshot not yet made into a frame is overwritten by a newer one. The notice also wakes
    // the streams, which find no new frame number and wait on.
    void publish(Snapshot snapshot) {
        {
            std::lock_guard lock(mutex_);
            latest_ = std::move(snapshot);
            fresh_ = true;
            wanted_ = false;
        }
        changed_.notify_all();
    }

private:
    void route() {
        httplib::Headers headers;
        for (const auto& [name, value] : http_request::kPageHeaders) headers.emplace(name, value);
        server_.set_default_headers(std::move(headers));
        server_.set_payload_max_length(http_request::kMaxBody);
        server_.Get("/",
                    [](const httplib::Request&, httplib::Response& response) { serveFile("/index.html", response); });
        server_.Get(R"(/[a-z_]+\.(js|css|html))", [](const httplib::Request& request, httplib::Response& response) {
            serveFile(request.path, response);
        });
        server_.Get("/favicon.ico",
                    [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
        server_.Get("/arena", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(arena_, "application/json");
        });
        server_.Get("/events", [this](const httplib::Request&, httplib::Response& response) { stream(response); });
        server_.Post("/control", [this](const httplib::Request& request, httplib::Response& response) {
            control(request, response);
        });
    }

    // Runs on the front's thread. On false the request has not been moved from, as the front still
    // needs its socket for the 503.
    bool take(HttpFront::Request& request) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || queued_.size() >= kQueued) return false;
            queued_.push_back(std::move(request));
        }
        queueChanged_.notify_one();
        return true;
    }

    void work() {
        for (;;) {
            HttpFront::Request request;
            {
                std::unique_lock lock(mutex_);
                queueChanged_.wait(lock, [&] { return !queued_.empty() || stopping_; });
                // Stopping wins over a filled queue: what is left there is answered by the
                // destructor.
                if (stopping_) return;
                request = std::move(queued_.front());
                queued_.pop_front();
            }
            RequestStream stream(request);
            // For an event stream this call lasts until the page goes or botsim stops.
            server_.serve(stream);
            net::endSending(request.socket);
            net::closeSocket(request.socket);
        }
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
        // Counts first and takes back after, so that two pages arriving at once cannot both get
        // the last place: with 63 open, one sees 63 and stays, the other sees 64 and is turned
        // away.
        if (pages_.fetch_add(1) >= kMaxPages) {
            pages_.fetch_sub(1);
            response.status = 503;
            response.set_content("too many pages open\n", "text/plain");
            return;
        }
        // Shared, because the provider outlives this call and must be copyable. Starting from 0, a
        // new page gets the current frame at once if there is one.
        auto seen = std::make_shared<std::uint64_t>(0);
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, seen](std::size_t, httplib::DataSink& sink) {
                // Holding a share keeps the frame alive when the update thread puts a newer one in
                // place, so the write below, which may be slow, needs no lock.
                std::shared_ptr<const std::string> frame;
                {
                    std::unique_lock lock(mutex_);
                    // A page that last saw frame 7 when the number is 10 gets 10 and skips 8 and
                    // 9.
                    changed_.wait(lock, [&] { return frameNumber_ > *seen || stopping_; });
                    if (stopping_) return false;
                    frame = frame_;
                    *seen = frameNumber_;
                }
                if (sink.write(frame->data(), frame->size())) return true;
                log_.line("a live page dropped: it closed or did not read its updates");
                return false;
            },
            [this](bool) { pages_.fetch_sub(1); });
    }

    // The token was checked before the request was read (HttpFront).
    void control(const httplib::Request& request, httplib::Response& response) {
        // With false, bad JSON gives a discarded value instead of an exception, and that is not an
        // object.
        const Json asked = Json::parse(request.body, nullptr, false);
        const auto cmd = asked.is_object() ? asked.find("cmd") : asked.end();
        if (!asked.is_object() || cmd == asked.end() || !cmd->is_string() ||
            !control::teacherMay(cmd->get<std::string>()))
            return answerJson(response, 400, {{"ok", false}, {"error", "not a request of the page"}});
        // Written out again instead of passed on as received: dump() gives one line even when the
        // body was spread over several.
        const std::optional<std::string> answer = ask_(asked.dump(), kAskLimit);
        if (!answer) return answerJson(response, 503, {{"ok", false}, {"error", "botsim did not answer in time"}});
        const Json answered = Json::parse(*answer, nullptr, false);
        // An answer without "ok" counts as failed.
        answerJson(response, answered.value("ok", false) ? 200 : 400, answered);
    }

    // Once a period, while a page is open, asks for a snapshot and makes the
    // next update of the one that comes.
    void update() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (fresh_) {
                fresh_ = false;
                // Copied under the lock, so that pageState can run without it while publish()
                // replaces latest_.
                const Snapshot snapshot = latest_;
                lock.unlock();
                auto frame = std::make_shared<const std::string>("data: " + pageState(snapshot) + "\n\n");
                lock.lock();
                frame_ = std::move(frame);
                ++frameNumber_;
                changed_.notify_all();
            }
            // The condition ignores other notices, so the period passes in full unless botsim
            // stops.
            changed_.wait_for(lock, kUpdatePeriod, [&] { return stopping_; });
            // With no page open nothing is asked for, and wantsSnapshot() stays false.
            if (pages_.load() == 0) continue;
            wanted_ = true;
            // There is no time limit: until a publish() or the stop this thread stays here.
            changed_.wait(lock, [&] { return fresh_ || stopping_; });
        }
    }

    const std::string arena_;
    const Ask ask_;
    EventLog& log_;
    const std::string token_;
    PageServer server_;
    std::atomic<std::size_t> pages_{0};
    std::atomic<bool> wanted_{false};  // a snapshot is due

    std::mutex mutex_;
    std::condition_variable changed_;
    Snapshot latest_;
    bool fresh_ = false;  // latest_ is newer than frame_
    std::shared_ptr<const std::string> frame_;
    std::uint64_t frameNumber_ = 0;
    std::condition_variable queueChanged_;
    std::deque<HttpFront::Request> queued_;
    bool stopping_ = false;

    std::thread updater_;
    std::vector<std::thread> workers_;
    std::unique_ptr<HttpFront> front_;
};

HttpPage::HttpPage(const std::string& address, std::uint16_t port, const std::vector<std::string>& hostNames,
                   const Scenario& scenario, Ask ask, EventLog& log)
    : impl_(std::make_unique<Impl>(address, port, hostNames, scenario, std::move(ask), log)) {}

HttpPage::~HttpPage() = default;

bool HttpPage::wantsSnapshot() const { return impl_->wantsSnapshot(); }

void HttpPage::publish(Snapshot snapshot) { impl_->publish(std::move(snapshot)); }
