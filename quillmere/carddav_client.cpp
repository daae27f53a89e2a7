/*
 * Sends CardDAV requests through one libcurl easy handle that the constructor sets up once and
 * every request reuses. send checks the address and fixes the origin on the first call. It then
 * loops over sendOnce, which installs the headers and body, runs the transfer and fills a
 * DavAnswer through the onHeader and onBody callbacks. send retries timeouts, broken connections
 * and 5xx answers with the configured pauses, then turns libcurl codes and 401 answers into
 * DavError sentences. The client keeps the origin, the authentication scheme, libcurl's error
 * buffer and the running statistics from call to call.
 */
#include "quillmere/carddav_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "automation/result.h"

namespace cardwharf::quillmere {
namespace {

CURL* handleOf(void* curl) {
  return static_cast<CURL*>(curl);
}

// Only `text` is lowered, so `prefix` must already be lower case: "HTTP/1.1 200" matches "http/".
bool startsWithCaseless(const std::string& text, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Strips spaces, tabs, CR and LF at both ends; a line of blanks only, such as the empty line that
// ends the headers, gives "".
std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// What the header callback fills in: the answer's status line and the
// headers that the push reads, of the last answer (a 100 Continue that
// comes before the real one is forgotten).
struct Received {
  DavAnswer* answer;
  // The WWW-Authenticate values of the current answer, lower-cased and one per line, so sendOnce
  // can search them for "basic" and "digest".
  std::string authenticate;
};

// libcurl calls this once per header line, status lines included, and returning the full size
// keeps the transfer going. Each status line starts a fresh answer, so headers of an earlier
// answer in the same transfer do not carry into the last one.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  std::string line = trimmed(std::string(data, size * count));
  DavAnswer& answer = *received->answer;
  if (startsWithCaseless(line, "http/")) {
    answer = DavAnswer{};
    received->authenticate.clear();
    // For "HTTP/1.1 404 Not Found" the reason is the text after the second space, "Not Found";
    // "HTTP/2 200" has one space only and gives an empty reason.
    std::size_t space = line.find(' ');
    if (space != std::string::npos) {
      std::size_t second = line.find(' ', space + 1);
      answer.reason = second == std::string::npos ? "" : line.substr(second + 1);
    }
    return size * count;
  }
  // Lines without a colon are skipped, such as the blank line after the headers.
  std::size_t colon = line.find(':');
  if (colon == std::string::npos) return size * count;
  // Header names are compared in lower case because HTTP names ignore case; values keep their
  // case, except the authenticate ones.
  std::string name = lowerCase(line.substr(0, colon));
  std::string value = trimmed(line.substr(colon + 1));
  if (name == "etag") answer.etag = value;
  if (name == "location") answer.location = value;
  if (name == "content-type") answer.contentType = value;
  // Several WWW-Authenticate headers add up, one per line.
  if (name == "www-authenticate") received->authenticate += lowerCase(value) + "\n";
  return size * count;
}

// Appends each chunk to the string that sendOnce points CURLOPT_WRITEDATA at; returning less than
// size * count would make libcurl abort the transfer.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Adds the certificates of the extra file to those that libcurl loaded
// from the system, for each new TLS context.
CURLcode addCertificates(CURL*, void* context, void* user) {
  // Runs as CURLOPT_SSL_CTX_FUNCTION after libcurl has loaded the system's bundle into the
  // context, so the file's certificates come in addition to those; the vector keeps them, and the
  // destructor frees them.
  auto* certificates = static_cast<std::vector<void*>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
  for (void* c : *certificates) {
    if (X509_STORE_add_cert(store, static_cast<X509*>(c)) != 1) {
      // The same certificate twice is no failure.
      ERR_clear_error();
    }
  }
  return CURLE_OK;
}

// Reads every PEM certificate of `path`. Throws DavError (caFile).
std::vector<void*> readCertificates(const std::string& path) {
  // Builds the error without throwing it, so each failure below throws it with its own reason.
  auto refuse = [&](const std::string& why) {
    return DavError(DavError::Cause::caFile, "the certificate file " + path + " " + why);
  };
  // The "e" mode flag opens the file close-on-exec, and the unique_ptr closes it on every way out,
  // thrown or not.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "re"), std::fclose);
  if (!file) {
    automation::Error error = automation::Error::fromErrno("fopen");
    throw refuse("cannot be read (" + error.text() + ")");
  }
  std::vector<void*> out;
  // Reads blocks until PEM_read_X509 gives null, at the end of the file or at text it cannot read;
  // the caller owns each certificate and must X509_free it.
  while (X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) {
    out.push_back(certificate);
  }
  // Reaching the end leaves an error on OpenSSL's queue for this thread; clearing it keeps a
  // later, unrelated OpenSSL call from reporting it.
  ERR_clear_error();
  // A file of plain text, like "not a certificate", yields no block and is refused.
  if (out.empty()) throw refuse("holds no certificate in PEM form");
  return out;
}

// Transport failures that another try may get past: send retries these, and reports them as
// noAnswer or unreachable when every try fails.
bool mayPass(CURLcode code) {
  return code == CURLE_OPERATION_TIMEDOUT || code == CURLE_COULDNT_CONNECT ||
         code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
         code == CURLE_PARTIAL_FILE;
}

// The codes reported as TLS failures with libcurl's own words; CURLE_PEER_FAILED_VERIFICATION is
// caught earlier in send, with its own advice about --ca-file.
bool isTlsFailure(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return true;
    default:
      return false;
  }
}

// 1 gives "1 try" and 4 gives "4 tries".
std::string tries(std::size_t count) {
  return count == 1 ? "1 try" : std::to_string(count) + " tries";
}

}  // namespace

// Whole seconds print as integers: 1000 ms gives "1 second", 30000 gives "30 seconds" and 0 gives
// "0 seconds". Other times print with one decimal, so 500 ms gives "0.5 seconds" and 1500 gives
// "1.5 seconds".
std::string secondsInWords(std::chrono::milliseconds time) {
  auto count = time.count();
  if (count % 1000 != 0) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f seconds", static_cast<double>(count) / 1000);
    return buffer;
  }
  return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
}

DavClient::DavClient(DavSettings settings) : settings_(std::move(settings)) {
  // curl_global_init must run once per process before any handle is made. call_once runs it for
  // the first client only and keeps its result, so when it failed every later client refuses to
  // start as well.
  static std::once_flag started;
  static CURLcode startResult = CURLE_OK;
  std::call_once(started, [] { startResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (startResult != CURLE_OK) throw DavError(DavError::Cause::other, "libcurl cannot start");
  // The file is read before the handle is made, so a bad --ca-file is refused before any libcurl
  // handle exists.
  if (!settings_.caFile.empty()) certificates_ = readCertificates(settings_.caFile);
  curl_ = curl_easy_init();
  if (curl_ == nullptr) throw DavError(DavError::Cause::other, "libcurl cannot start");
  CURL* c = handleOf(curl_);
  // Keeps libcurl from using signals for its timeouts.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Only http and https, and libcurl follows no redirect: a redirect comes back as an answer, and
  // any new address goes through send's checks again.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // This machine is never reached through a proxy.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,::1,localhost");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!certificates_.empty()) {
    // The file's certificates join the system's authorities. Where libcurl
    // knows the system's folder of hashed certificates, the file stands in
    // for the system's bundle and that folder still counts, looked up only
    // for the certificates a server shows; elsewhere they are added to each
    // TLS context libcurl sets up with the system's bundle.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // The system's folder is used only when it can be read and searched; otherwise the callback
    // route below is taken.
    if (info->capath != nullptr && ::access(info->capath, R_OK | X_OK) == 0) {
      curl_easy_setopt(c, CURLOPT_CAINFO, settings_.caFile.c_str());
      curl_easy_setopt(c, CURLOPT_CAPATH, info->capath);
    } else {
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addCertificates);
      // The callback gets the address of the member vector, which lives as long as the handle
      // does.
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &certificates_);
    }
  }
  // The same limit bounds the whole transfer and the connection phase; it is 30000 ms by default.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  // libcurl writes its message about a failure here; sendOnce empties it before each try, so send
  // shows only words from the last try.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText_);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "quillmere");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  if (!settings_.user.empty()) {
    // Basic comes first; sendOnce switches to Digest when a 401 offers Digest alone.
    authentication_ = CURLAUTH_BASIC;
    curl_easy_setopt(c, CURLOPT_USERNAME, settings_.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.password.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, authentication_);
  }
}

// The handle is cleaned up first, then the certificates that the vector owns are freed.
DavClient::~DavClient() {
  curl_easy_cleanup(handleOf(curl_));
  for (void* c : certificates_) X509_free(static_cast<X509*>(c));
}

int DavClient::sendOnce(const std::string& method, const ServerUrl& url,
                        const std::vector<std::string>& headers, const std::string& body,
                        DavAnswer* answer) {
  CURL* c = handleOf(curl_);
  Received received{answer, {}};
  *answer = DavAnswer{};
  curl_slist* lines = nullptr;
  for (const std::string& h : headers) lines = curl_slist_append(lines, h.c_str());
  lines = curl_slist_append(lines, "Expect:");  // the body goes at once, without asking
  curl_easy_setopt(c, CURLOPT_URL, url.text.c_str());
  // A body, or any PUT, is sent from memory, and an empty PUT still sends a body of zero length.
  // HTTPGET otherwise clears the body options that the previous request left on the reused handle.
  if (body.empty() && method != "PUT") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // CURLOPT_POSTFIELDS does not copy the data, so `body` must outlive curl_easy_perform, which
    // it does as a parameter of this call.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  // CUSTOMREQUEST replaces the verb libcurl would pick; null for GET clears the verb that the
  // previous request left on the handle.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method == "GET" ? nullptr : method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, lines);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &received);
  // The body accumulates straight into the caller's answer.
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer->body);
  errorText_[0] = '\0';
  CURLcode code = curl_easy_perform(c);
  // The header list is freed just below, so the handle must stop pointing at it before the next
  // request uses the handle.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(lines);

  // Every try counts, the Digest resend below included.
  ++statistics_.requests;
  curl_off_t total = 0;
  if (curl_easy_getinfo(c, CURLINFO_TOTAL_TIME_T, &total) == CURLE_OK) {
    // CURLINFO_TOTAL_TIME_T is in microseconds, so 1,500,000 adds 1.5 seconds.
    statistics_.waitingSeconds += static_cast<double>(total) / 1e6;
  }
  long connects = 0;
  // The number of new connections this transfer opened: 0 when it reused the open one.
  if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
    statistics_.connections += static_cast<std::size_t>(connects);
  }
  if (code == CURLE_OK) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer->status);
    // A server that offers Digest only gets Digest from now on.
    if (answer->status == 401 && authentication_ == CURLAUTH_BASIC &&
        received.authenticate.find("basic") == std::string::npos &&
        received.authenticate.find("digest") != std::string::npos) {
      // The switch happens at most once: authentication_ is now Digest, so the resend cannot match
      // this test again and recurse further. The resend reuses `answer`, which sendOnce clears
      // first.
      authentication_ = CURLAUTH_DIGEST;
      curl_easy_setopt(c, CURLOPT_HTTPAUTH, authentication_);
      return sendOnce(method, url, headers, body, answer);
    }
  }
  return code;
}

DavAnswer DavClient::send(const std::string& method, const ServerUrl& url,
                          const std::vector<std::string>& headers, const std::string& body) {
  // A refused address stops the request before any try is made or counted.
  if (std::string refusal = refusalOf(url); !refusal.empty()) {
    throw DavError(DavError::Cause::refusedAddress, refusal);
  }
  // The first request fixes the origin for the client's whole life, even when that request then
  // fails.
  if (origin_.empty()) origin_ = url.origin();
  if (url.origin() != origin_) {
    throw DavError(DavError::Cause::anotherServer,
                   "the server at " + origin_ + " leads to another server, " + url.origin() +
                       "; the password and the contacts go only to the server named (to push "
                       "there, give that server's address)");
  }
  DavAnswer answer;
  CURLcode code = CURLE_OK;
  std::size_t attempts = 0;
  for (;;) {
    code = static_cast<CURLcode>(sendOnce(method, url, headers, body, &answer));
    ++attempts;
    // A completed transfer is retried only on a 5xx status, and a failed one only on the codes
    // mayPass names; an unknown host or a TLS failure ends at once.
    bool again = code == CURLE_OK ? answer.status >= 500 && answer.status <= 599 : mayPass(code);
    // With three pauses there are at most four tries: after the fourth, attempts is 4 > 3 and the
    // loop stops. An empty list gives a single try.
    if (!again || attempts > settings_.retryPauses.size()) break;
    std::this_thread::sleep_for(settings_.retryPauses[attempts - 1]);
    ++statistics_.retries;
  }
  std::string origin = url.origin();
  // libcurl's own message comes first; the generic text for the code is used only when libcurl
  // wrote none.
  std::string detail = errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OK:
      break;
    case CURLE_OPERATION_TIMEDOUT:
      throw DavError(DavError::Cause::noAnswer,
                     "the server at " + origin + " did not answer within " +
                         secondsInWords(settings_.timeout) + " (" + tries(attempts) + ")");
    case CURLE_COULDNT_CONNECT:
      throw DavError(DavError::Cause::unreachable,
                     "nothing answers at " + origin + ": the connection was refused (" +
                         tries(attempts) + "); is the server running?");
    case CURLE_COULDNT_RESOLVE_HOST:
      throw DavError(DavError::Cause::unknownHost,
                     "the server name " + url.host + " cannot be found");
    case CURLE_PEER_FAILED_VERIFICATION:
      throw DavError(DavError::Cause::tls,
                     "the secure connection to " + origin +
                         " failed: its certificate is not trusted by this machine (" + detail +
                         "); for a server with a certificate of its own, add --ca-file FILE");
    default:
      if (isTlsFailure(code)) {
        throw DavError(DavError::Cause::tls,
                       "the secure connection to " + origin + " failed (" + detail + ")");
      }
      if (mayPass(code)) {
        throw DavError(DavError::Cause::unreachable, "the connection to " + origin +
                                                         " broke off before the server answered (" +
                                                         detail + "; " + tries(attempts) + ")");
      }
      throw DavError(DavError::Cause::other,
                     "the request to " + origin + " failed (" + detail + ")");
  }
  // A 401 that remains after libcurl's authentication means the credentials were refused, or that
  // none were given.
  if (answer.status == 401) {
    if (settings_.user.empty()) {
      throw DavError(DavError::Cause::needsUser, "the server at " + origin +
                                                     " asks for a user name and password: give "
                                                     "--user NAME");
    }
    throw DavError(DavError::Cause::wrongPassword,
                   "the server at " + origin + " refused the user name or password");
  }
  return answer;
}

}  // namespace cardwharf::quillmere
