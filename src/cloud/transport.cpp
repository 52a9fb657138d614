/*
 * Runs HTTP requests through curl on one background thread and hands each result back to an
 * awaiting coroutine. Transport::create loads optional extra CA certificates, builds a shared
 * connection, DNS and TLS-session cache plus a multi handle, and starts the worker. perform builds
 * a Transfer, queues it and waits on a timer that never expires. The worker drives queued
 * transfers and, when one finishes, fills its shared Completion and posts a job that fires the
 * timer. A cancelled wait releases the sink and queues an abort, and destroying the Transport
 * aborts every transfer still queued or running.
 */
#include "cloud/transport.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/secret.h"

namespace lurafe::cloud {

namespace asio = boost::asio;

namespace {

// curl_global_init must not run alongside other curl calls, so it runs once per process behind
// call_once, however many transports are made.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// How much of the body of a failed request is kept when its body was to go to a sink.
constexpr std::size_t kSinkErrorBodyKept = std::size_t{64} << 10;

// Where a transfer's outcome is handed back to the awaiting task. It holds nothing of the runtime: the
// transfer thread may keep it after the task, and the runtime, are gone. The task's timer is reached
// through `waiting` only while the task still waits, under `wake_mutex`.
struct Completion {
  std::mutex wake_mutex;
  // Set to the task's timer while it waits. StopWaiting clears it when the perform frame ends, so
  // finish and the posted job read it under wake_mutex.
  asio::steady_timer* waiting = nullptr;
  runtime::Executor executor;
  // Stored with release after every other field is written; perform reads it with acquire to tell
  // a finished transfer from a cancelled wait.
  std::atomic<bool> done{false};
  CURLcode code = CURLE_OK;
  bool over_limit = false;
  std::optional<Error> sink_error;
  std::string error_text;
  // Filled only when code is CURLE_OK.
  Reply reply;
};

// One form part's bytes and the read position: read_part advances it, and seek_part resets it when
// curl rewinds.
struct PartSource {
  Bytes bytes;
  std::size_t pos = 0;
};

// Everything one easy handle needs while it runs. perform holds it, and while it runs the worker's
// map holds it too.
struct Transfer {
  // Header strings are wiped before the list is freed, since one of them can carry the bearer
  // token.
  ~Transfer() {
    if (mime) curl_mime_free(mime);
    if (easy) curl_easy_cleanup(easy);
    for (curl_slist* h = headers; h != nullptr; h = h->next) wipe_bytes(h->data, std::strlen(h->data));
    if (headers) curl_slist_free_all(headers);
  }
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  Request request;  // keeps the bodies alive while curl reads them
  std::vector<std::unique_ptr<PartSource>> sources;
  std::size_t limit = 0;
  // Never exceeds limit; it counts body bytes whether they were kept or passed to the sink.
  std::size_t taken = 0;  // body bytes kept or handed to the sink
  bool over_limit = false;
  std::string body;
  // The sink is called under this lock, and never again once the awaiting call has let go of it.
  std::mutex sink_mutex;
  // Set by perform when the caller abandons the call; write_body then refuses data, and that ends
  // the transfer.
  bool sink_released = false;
  std::optional<Error> sink_error;
  // curl writes its detailed error text here; finish copies it when a transfer fails.
  char errbuf[CURL_ERROR_SIZE] = {};
  std::shared_ptr<Completion> completion;
};

// curl's write callback. Returning a count other than n makes curl stop the transfer with an
// error, so returning 0 is how the limit, a released sink and a sink error each end it.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (n == 0) return 0;
  // Written as limit - taken so the check cannot overflow. With limit 100 and taken 90, an 11-byte
  // block sets over_limit and stops the transfer.
  if (n > t->limit - t->taken) {
    t->over_limit = true;
    return 0;
  }
  t->taken += n;
  if (t->request.on_body) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // Only replies with a status below 400 go to the sink. An error reply's body goes to body
    // instead, for its message.
    if (status < 400) {
      std::lock_guard lock(t->sink_mutex);
      if (t->sink_released) return 0;
      auto taken = t->request.on_body(std::span(reinterpret_cast<const std::uint8_t*>(data), n));
      if (!taken) {
        t->sink_error = std::move(taken).error();
        return 0;  // ends the transfer
      }
      return n;
    }
    // A failure's body is only for its message: the start of it is enough.
    const std::size_t keep = std::min(n, kSinkErrorBodyKept - std::min(kSinkErrorBodyKept, t->body.size()));
    t->body.append(data, keep);
    return n;
  }
  if (t->body.empty()) {
    // Room for the whole body at once when its length is announced (within the limit): grown by
    // doubling, a large body would be held one and a half times over while the last block comes in.
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
        static_cast<std::uint64_t>(length) <= t->limit)
      t->body.reserve(static_cast<std::size_t>(length));
  }
  t->body.append(data, n);
  return n;
}

// Copies at most the buffer's size from the current position; a return of 0 at the end tells curl
// the part is complete.
std::size_t read_part(char* buffer, std::size_t size, std::size_t count, void* arg) {
  auto* s = static_cast<PartSource*>(arg);
  std::size_t n = std::min(size * count, s->bytes.size() - s->pos);
  if (n > 0) std::memcpy(buffer, s->bytes.data() + s->pos, n);
  s->pos += n;
  return n;
}

// Only absolute seeks inside the part are accepted, so curl can rewind to send a part again; any
// other seek reports that it cannot seek.
int seek_part(void* arg, curl_off_t offset, int origin) {
  auto* s = static_cast<PartSource*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > s->bytes.size())
    return CURL_SEEKFUNC_CANTSEEK;
  s->pos = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Visible ASCII and tabs only; anything else counts as no header.
std::string clean_header(const char* value) {
  if (value == nullptr) return {};
  std::string s(value);
  for (char c : s)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return {};
  return s;
}

}  // namespace

// State shared by the Transport and its worker thread. Other threads reach the multi handle only
// by pushing onto to_add or to_abort under queue_mutex and waking the worker; only the worker
// touches running and the multi handle.
struct Transport::Impl {
  TransportOptions options;
  CURLSH* share = nullptr;
  CURLM* multi = nullptr;
  // One mutex per curl lock-data kind, indexed by curl_lock_data in the share callbacks.
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  std::vector<X509*> extra_certs;

  std::mutex queue_mutex;
  std::vector<std::shared_ptr<Transfer>> to_add;
  std::vector<std::shared_ptr<Transfer>> to_abort;
  bool stopping = false;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;  // worker thread only
  // Total of new connections opened by finished transfers; relaxed order is enough for a count
  // read on its own.
  std::atomic<std::uint64_t> connects{0};
  std::thread worker;

  // Sets stopping and wakes the worker, which finishes every queued and running transfer as
  // aborted and returns. The multi and share handles are freed only after join, because the worker
  // uses them.
  ~Impl() {
    {
      std::lock_guard lock(queue_mutex);
      stopping = true;
    }
    if (multi) curl_multi_wakeup(multi);
    if (worker.joinable()) worker.join();
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
    for (X509* c : extra_certs) X509_free(c);
  }

  static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[data].unlock();
  }
  // Adds the extra certificates to each new TLS context's store, alongside whatever it already
  // holds; build installs this only when extra_certs is not empty.
  static CURLcode ssl_ctx(CURL*, void* ssl_ctx, void* user) {
    auto* self = static_cast<Impl*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (X509* c : self->extra_certs) X509_STORE_add_cert(store, c);
    return CURLE_OK;
  }

  void submit(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(queue_mutex);
      to_add.push_back(std::move(t));
    }
    // Wakes curl_multi_poll so the new transfer starts at once rather than after the poll's
    // one-second timeout.
    curl_multi_wakeup(multi);
  }
  void abort(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(queue_mutex);
      to_abort.push_back(std::move(t));
    }
    curl_multi_wakeup(multi);
  }

  // Runs on the worker thread. Copies the outcome into the Completion and publishes done. Then,
  // only if the task still waits, it posts a job that makes the timer expire; that job checks
  // waiting again, because the task can stop waiting before it runs.
  void finish(const std::shared_ptr<Transfer>& t, CURLcode code) {
    Completion& c = *t->completion;
    c.code = code;
    c.over_limit = t->over_limit;
    {
      std::lock_guard lock(t->sink_mutex);
      c.sink_error = std::move(t->sink_error);
    }
    if (code != CURLE_OK) {
      c.error_text = t->errbuf;
    } else {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      // Clamped so that an out-of-range status cannot wrap in the 16-bit field.
      c.reply.status = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
      char* type = nullptr;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type);
      c.reply.content_type = clean_header(type);
      c.reply.body = std::move(t->body);
    }
    // NUM_CONNECTS counts connections this transfer had to open, so reused connections add
    // nothing.
    long n = 0;
    if (curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &n) == CURLE_OK && n > 0)
      connects.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    c.done.store(true, std::memory_order_release);
    std::lock_guard lock(c.wake_mutex);
    if (c.waiting == nullptr) return;  // the task has stopped waiting
    asio::post(c.executor, [completion = t->completion] {
      std::lock_guard lock(completion->wake_mutex);
      if (completion->waiting != nullptr) completion->waiting->expires_at(asio::steady_timer::time_point::min());
    });
  }

  // Worker loop: take both queues, apply adds then aborts, drive the transfers, collect the
  // finished ones, then poll for up to one second or until woken.
  void run() {
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> adds, aborts;
      bool stop = false;
      {
        std::lock_guard lock(queue_mutex);
        adds.swap(to_add);
        aborts.swap(to_abort);
        stop = stopping;
      }
      for (auto& t : adds) {
        // A transfer queued once stop is set is finished as aborted without starting, so its
        // waiter still wakes.
        if (stop) {
          finish(t, CURLE_ABORTED_BY_CALLBACK);
          continue;
        }
        running.emplace(t->easy, t);
        curl_multi_add_handle(multi, t->easy);
      }
      for (auto& t : aborts) {
        auto it = running.find(t->easy);
        // An abort for a transfer that is no longer running is ignored; finish has already run for
        // it.
        if (it == running.end()) continue;
        curl_multi_remove_handle(multi, t->easy);
        running.erase(it);
        finish(t, CURLE_ABORTED_BY_CALLBACK);
      }
      if (stop) {
        for (auto& [easy, t] : running) {
          curl_multi_remove_handle(multi, easy);
          finish(t, CURLE_ABORTED_BY_CALLBACK);
        }
        running.clear();
        return;
      }
      int still = 0;
      curl_multi_perform(multi, &still);
      int left = 0;
      // Only DONE messages matter. The handle leaves the multi handle before finish, so it is idle
      // by the time the Transfer can be freed.
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = running.find(msg->easy_handle);
        if (it == running.end()) continue;
        auto t = it->second;
        CURLcode code = msg->data.result;
        running.erase(it);
        curl_multi_remove_handle(multi, t->easy);
        finish(t, code);
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  // Creates the easy handle and sets every option for one request. The Request is moved into the
  // Transfer first, so the URL, bearer and bodies that curl points at live as long as the
  // transfer. Returns a network error when curl refuses the handle, the URL or a part's media
  // type.
  Result<std::shared_ptr<Transfer>, CloudError> build(Request request) {
    auto t = std::make_shared<Transfer>();
    t->easy = curl_easy_init();
    if (t->easy == nullptr) return unexpected(CloudError::network("could not create an HTTP transfer"));
    CURL* e = t->easy;
    t->request = std::move(request);
    const Request& r = t->request;
    t->limit = r.body_limit;
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    if (curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()) != CURLE_OK)
      return unexpected(CloudError::network(fmt::format("invalid address: {}", r.url)));
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // Both timeouts are in milliseconds, and a request's own timeout overrides the transport
    // default.
    const auto timeout = r.timeout.value_or(options.request_timeout);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Only http and https are allowed, redirects are not followed, and peer and host checks are
    // on.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // NOSIGNAL keeps curl from using signals for its timeouts, which matters because it runs on
    // the worker thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!extra_certs.empty()) {
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::ssl_ctx);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

    // No 100-continue round trip before a body.
    t->headers = curl_slist_append(t->headers, "Expect:");
    if (r.bearer) {
      std::string header = "Authorization: Bearer ";
      // Reserved past the final size so append does not reallocate and leave an unwiped copy of
      // the token. The whole capacity is wiped once curl_slist_append has copied the string.
      header.reserve(header.size() + r.bearer->size() + 32);
      header.append(r.bearer->reveal());
      t->headers = curl_slist_append(t->headers, header.c_str());
      wipe_bytes(header.data(), header.capacity());
    }
    // A JSON body takes precedence over form parts. POSTFIELDS points into the request's json,
    // which the Transfer keeps alive.
    if (r.method == Method::Post && r.json) {
      t->headers = curl_slist_append(t->headers, "Content-Type: application/json");
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.json->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.json->data());
    } else if (r.method == Method::Post && !r.form.empty()) {
      t->mime = curl_mime_init(e);
      for (const FormPart& p : r.form) {
        curl_mimepart* part = curl_mime_addpart(t->mime);
        curl_mime_name(part, p.name.c_str());
        // Each part gets its own PartSource, so parts keep separate read positions, and sources
        // keeps it alive for curl.
        auto source = std::make_unique<PartSource>();
        source->bytes = p.body;
        curl_mime_data_cb(part, static_cast<curl_off_t>(p.body.size()), &read_part, &seek_part, nullptr,
                          source.get());
        t->sources.push_back(std::move(source));
        if (p.file_name) curl_mime_filename(part, p.file_name->c_str());
        if (p.content_type && curl_mime_type(part, p.content_type->c_str()) != CURLE_OK)
          return unexpected(CloudError::network(fmt::format("invalid media type: {}", *p.content_type)));
      }
      curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
    } else if (r.method == Method::Post) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    return t;
  }
};

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transport::~Transport() = default;

const TransportOptions& Transport::options() const noexcept { return impl_->options; }

std::uint64_t Transport::connections_opened() const noexcept {
  return impl_->connects.load(std::memory_order_relaxed);
}

// Certificates are read first, so a bad CA file fails before any curl handle or thread exists; the
// worker starts last, once share and multi are set up.
Result<std::shared_ptr<Transport>, Error> Transport::create(TransportOptions options) {
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  if (impl->options.extra_ca_file) {
    FILE* f = std::fopen(impl->options.extra_ca_file->c_str(), "rb");
    if (f == nullptr) return unexpected(os_error(fmt::format("could not open {}", impl->options.extra_ca_file->string()), errno));
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) impl->extra_certs.push_back(cert);
    std::fclose(f);
    if (impl->extra_certs.empty())
      return unexpected(Error(fmt::format("no certificate in {}", impl->options.extra_ca_file->string())));
  }
  impl->share = curl_share_init();
  impl->multi = curl_multi_init();
  if (impl->share == nullptr || impl->multi == nullptr) return unexpected(Error("could not build the HTTP client"));
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock_share);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_share);
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  // Transfers share connections, DNS results and TLS sessions, guarded by share_locks through the
  // callbacks above.
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // The thread captures the raw Impl. Impl's destructor joins the thread, so the pointer stays
  // valid while the thread runs.
  Impl* raw = impl.get();
  raw->worker = std::thread([raw] { raw->run(); });
  return std::shared_ptr<Transport>(new Transport(std::move(impl)));
}

// Waits on a timer that never expires by itself. finish wakes it by moving the expiry to the
// minimum, so the wait ends normally, or with an error when the coroutine is cancelled.
runtime::Task<Result<Reply, CloudError>> Transport::perform(Request request) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, asio::steady_timer::time_point::max());
  auto completion = std::make_shared<Completion>();
  completion->waiting = &timer;
  completion->executor = ex;
  // However this frame ends (a reply, a cancellation, or the runtime destroying it), the transfer
  // thread stops reaching its timer before the timer goes.
  struct StopWaiting {
    Completion& c;
    ~StopWaiting() {
      std::lock_guard lock(c.wake_mutex);
      c.waiting = nullptr;
      c.executor = runtime::Executor();
    }
  } stop_waiting{*completion};
  // URL and limit are copied before request is moved, for the error messages below.
  std::string url = request.url;
  std::size_t limit = request.body_limit;
  auto built = impl_->build(std::move(request));
  if (!built) co_return unexpected(std::move(built).error());
  std::shared_ptr<Transfer> transfer = std::move(*built);
  transfer->completion = completion;
  impl_->submit(transfer);
  bool abandoned = false;
  try {
    co_await timer.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    // A wait that ends in an error counts as abandoned only when the transfer had not finished;
    // when done is already set, the result is used as normal.
    abandoned = !completion->done.load(std::memory_order_acquire);
  }
  if (abandoned) {
    // The caller gave up on the call: its sink is not called again (it may live in the caller's
    // frame), the transfer stops and the cancellation goes on up.
    {
      std::lock_guard lock(transfer->sink_mutex);
      transfer->sink_released = true;
    }
    impl_->abort(std::move(transfer));
    // Rethrown as operation_aborted, whatever error ended the wait.
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  // Once done is set the Completion holds the whole outcome, so the Transfer is no longer needed
  // here.
  transfer.reset();
  // The checks run in a fixed order: a sink error first, then the size limit, then curl's code. A
  // sink or limit failure also makes curl report a write error.
  if (completion->sink_error) co_return unexpected(CloudError::network(std::move(*completion->sink_error)));
  if (completion->over_limit)
    co_return unexpected(CloudError::network(
        fmt::format("error reading the reply of {}: the body is larger than {} bytes", url, limit)));
  if (completion->code != CURLE_OK) {
    Error message(fmt::format("error sending request for url ({})", url));
    // curl's detailed error buffer is preferred; curl_easy_strerror gives the general text when
    // the buffer is empty.
    std::string detail = completion->error_text.empty() ? curl_easy_strerror(completion->code) : completion->error_text;
    co_return unexpected(CloudError::network(Error(message.message(), Error(detail))));
  }
  // Every HTTP status, including 4xx and 5xx, comes back as a Reply, and the caller checks the
  // status.
  co_return std::move(completion->reply);
}

}  // namespace lurafe::cloud
