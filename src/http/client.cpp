#include "http/client.h"

#include <curl/curl.h>

#include <array>
#include <memory>

#include "base/text.h"
#include "os/environment.h"

namespace quorvin::http {
namespace {

constexpr std::size_t MAX_RESPONSE_BYTES = 512 << 20;

ClientError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
      return ClientError::Kind::unreachable;
    case CURLE_OPERATION_TIMEDOUT:
      return ClientError::Kind::timed_out;
    default:
      return ClientError::Kind::other;
  }
}

std::string hosts_without_proxy() {
  return "127.0.0.1,localhost,::1," + os::get_env("no_proxy").value_or(os::get_env("NO_PROXY").value_or(""));
}

class Transfer {
 public:
  explicit Transfer(const ClientRequest& request) {
    if (!easy_ || !multi_) throw std::bad_alloc();
    set_target(request);
    set_message(request);
    set(CURLOPT_ERRORBUFFER, error_text_.data());
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    curl_multi_add_handle(multi_.get(), easy_.get());
  }
  Transfer(const Transfer&) = delete;
  ~Transfer() { curl_multi_remove_handle(multi_.get(), easy_.get()); }

  ClientResponse perform(const std::stop_token& stop) {
    const std::stop_callback wake(stop, [&] { curl_multi_wakeup(multi_.get()); });
    for (int running = 1; running > 0;) {
      if (stop.stop_requested()) throw ClientError(ClientError::Kind::stopped, "The request was stopped");
      if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) break;
      if (running > 0) curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
    }
    int queued = 0;
    const CURLMsg* outcome = curl_multi_info_read(multi_.get(), &queued);
    if (const CURLcode code = outcome ? outcome->data.result : CURLE_FAILED_INIT; code != CURLE_OK) {
      throw ClientError(kind_of(code), error_text_[0] ? error_text_.data() : curl_easy_strerror(code));
    }
    return take_response();
  }

 private:
  void set(CURLoption option, auto value) { curl_easy_setopt(easy_.get(), option, value); }

  void set_target(const ClientRequest& request) {
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_NOPROXY, hosts_without_proxy().c_str());
    if (const auto bundle = os::get_env("SSL_CERT_FILE").value_or(""); !bundle.empty()) {
      set(CURLOPT_CAINFO, bundle.c_str());
    }
  }

  void set_message(const ClientRequest& request) {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    set(CURLOPT_NOBODY, request.method == "HEAD" ? 1L : 0L);
    set(CURLOPT_ACCEPT_ENCODING, "");
    if (!request.body.empty() || text::is_one_of(request.method, {"POST", "PUT", "PATCH"})) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, request.body.data());
    }
    // A name without a value keeps curl from adding that field itself.
    add_header("Expect:");
    if (!request.headers.get("content-type")) add_header("Content-Type:");
    for (const auto& [name, value] : request.headers) add_header(name + ": " + on_one_line(value));
    set(CURLOPT_HTTPHEADER, headers_.get());
  }

  void add_header(const std::string& line) { headers_.reset(curl_slist_append(headers_.release(), line.c_str())); }

  static std::size_t on_body(char* bytes, std::size_t, std::size_t count, void* transfer) {
    std::string& body = static_cast<Transfer*>(transfer)->body_;
    if (body.size() > MAX_RESPONSE_BYTES) return 0;
    body.append(bytes, count);
    return count;
  }

  ClientResponse take_response() {
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    ClientResponse response{.status = static_cast<int>(status), .body = std::move(body_)};
    for (curl_header* field = nullptr; (field = curl_easy_nextheader(easy_.get(), CURLH_HEADER, -1, field));) {
      response.headers.add(field->name, field->value);
    }
    return response;
  }

  std::array<char, CURL_ERROR_SIZE> error_text_{};
  std::string body_;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_{nullptr, curl_slist_free_all};
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_{curl_multi_init(), curl_multi_cleanup};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_{curl_easy_init(), curl_easy_cleanup};
};

}  // namespace

ClientRequest& ClientRequest::with_json(const Json& value) {
  headers.set("content-type", "application/json");
  body = json::compact(value);
  return *this;
}

ClientRequest& ClientRequest::with_form(const Parameters& fields) {
  headers.set("content-type", "application/x-www-form-urlencoded");
  body = encode_query(fields);
  return *this;
}

ClientResponse fetch(const ClientRequest& request, const std::stop_token& stop) {
  [[maybe_unused]] static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  return Transfer(request).perform(stop);
}

}  // namespace quorvin::http
