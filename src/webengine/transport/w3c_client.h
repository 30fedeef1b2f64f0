/*
 * Adapts one owned W3Client to the WebjobServiceImpl slots. Most overrides pass their arguments
 * straight to the client and return its answer; the tuning slots only store values in the client's
 * public fields. The adapter adds no checks of its own, except that AddressRefusal turns a null
 * URL into an empty string, and it keeps no state beside the client.
 */
#pragma once
// The web client of the network mode NETMODE_WEB: the transport slots over one W3Client.
//
// Threads: one job's thread.
#include "webengine/transport/transport.h"
#include "webengine/transport/w3_client.h"

class w3cclient : public WebjobServiceImpl {
 public:
  // Only copies the three times into the client's fields; nothing is applied to a transfer here.
  void SetTimeouts(std::uint32_t send_ms, std::uint32_t receive_ms,
                   std::uint32_t connect_ms) override {
    client_.send_timeout_ms = send_ms;
    client_.receive_timeout_ms = receive_ms;
    client_.connect_timeout_ms = connect_ms;
  }
  // The arguments come as backoff first, then retries, and each goes to the field of its own name.
  void SetConnectRetry(std::uint32_t backoff_ms, std::uint32_t retries) override {
    client_.connect_backoff_ms = backoff_ms;
    client_.connect_retries = retries;
  }
  void SetBufferSize(std::uint32_t bytes) override { client_.buffer_size = bytes; }
  // Needs no connection, because W3AddressRefusal judges the text alone. A null URL is handed on
  // as an empty string so the check still runs.
  std::string AddressRefusal(const char* url) override { return W3AddressRefusal(url ? url : ""); }
  bool Connect(const char* url, const char* user, const char* password,
               const char* agent) override {
    // Splitting and checking the address are the client's job; false means it refused the address
    // or could not connect.
    return client_.ConnectUrl(url, user, password, agent);
  }
  bool Request(const char* path, std::uint32_t method, const char* referrer) override {
    // The method number and referrer go over unchanged, and the client decides what a null
    // referrer means.
    return client_.Request(path, method, referrer);
  }
  std::string RequestPath() override { return client_.path(); }
  std::uint32_t RawHeaders(char* buffer, std::uint32_t capacity) override {
    return client_.QueryRawHeaders(buffer, capacity);
  }
  std::uint32_t ContentLength() override { return client_.QueryContentLength(); }
  std::uint32_t Read(void* buffer, std::uint32_t capacity) override {
    return client_.Read(buffer, capacity);
  }
  void Close() override { client_.Close(); }
  void ClearPostArgs() override { client_.ClearPostArgs(); }
  void AddPostArg(const char* name, const char* value) override {
    client_.AddPostArg(name, value);
  }
  std::uint32_t QuerySetCookie(char* buffer, std::uint32_t capacity,
                               std::uint32_t index) override {
    // The index picks one of the response's Set-Cookie headers; the return value and buffer rules
    // are the client's.
    return client_.QuerySetCookie(buffer, capacity, index);
  }
  std::string ResponseUrl() override { return client_.ResponseUrl(); }
  std::uint32_t Status() override { return client_.Status(); }
  std::string ContentType() override { return client_.ContentType(); }
  bool ReadFailed() override { return client_.ReadFailed(); }
  std::string ReadFailure() override { return client_.ReadFailure(); }
  bool BodyUndecodable() override { return client_.BodyUndecodable(); }
  bool TooManyRedirects() override { return client_.TooManyRedirects(); }
  std::int64_t RetryAfterMs() override { return client_.RetryAfterMs(); }
  std::string CertificateRefusal() override { return client_.CertificateRefusal(); }
  std::string ReachFailure() override { return client_.ReachFailure(); }
  std::vector<std::string> RefusedCookies() override { return client_.RefusedCookies(); }

 private:
  // The one client every slot works on, so its connection, last response and post arguments last
  // as long as this object.
  W3Client client_;
};
