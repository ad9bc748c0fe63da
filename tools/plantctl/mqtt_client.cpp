/*
 * Wraps one libmosquitto client and turns its C callbacks into calls on the caller's std::function
 * objects. The will and the credentials go in before connect(), because they travel in the CONNECT
 * packet; after that the caller keeps calling loop(), which moves the traffic and runs the
 * callbacks. Set-up failures throw, later ones come back as return values.
 */
#include "mqtt_client.hpp"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "plantlib/errors.hpp"

namespace plantctl {

namespace {

// libmosquitto's process-wide set-up, once, before the first client (it is not thread-safe).
void library_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        mosquitto_lib_init();
        std::atexit([] { mosquitto_lib_cleanup(); });
    });
}

}  // namespace

MqttClient::MqttClient(const std::string& client_id, MqttEvents events) : events_(std::move(events)) {
    library_once();
    // The `true` asks for a clean session: the broker forgets subscriptions when the connection
    // ends, so they have to be made again after each connect. `this` comes back as `self` in each
    // callback.
    handle_ = mosquitto_new(client_id.c_str(), true, this);
    if (!handle_) throw plantlib::Error("MQTT client '" + client_id + "' could not be made: " + std::strerror(errno));
    mosquitto_connect_callback_set(handle_, on_connect);
    mosquitto_disconnect_callback_set(handle_, on_disconnect);
    mosquitto_publish_callback_set(handle_, on_publish);
    mosquitto_message_callback_set(handle_, on_message);
}

MqttClient::~MqttClient() { mosquitto_destroy(handle_); }

void MqttClient::set_will(const std::string& topic, std::string_view payload, int qos, bool retain) {
    const int rc =
        mosquitto_will_set(handle_, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) throw plantlib::Error("MQTT will on " + topic + ": " + mosquitto_strerror(rc));
}

void MqttClient::set_credentials(const std::string& username, const std::string& password) {
    const int rc = mosquitto_username_pw_set(handle_, username.c_str(), password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) throw plantlib::Error("MQTT user name '" + username + "': " + mosquitto_strerror(rc));
}

std::string MqttClient::connect(const std::string& host, int port, int keepalive_seconds) {
    errno = 0;
    const int rc = mosquitto_connect(handle_, host.c_str(), port, keepalive_seconds);
    if (rc == MOSQ_ERR_SUCCESS) return {};
    // Only this code leaves its reason in errno; the others have a text of their own.
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

bool MqttClient::loop(int timeout_ms) {
    const int rc = mosquitto_loop(handle_, timeout_ms, 1);
    return rc == MOSQ_ERR_SUCCESS;
}

int MqttClient::publish(const std::string& topic, std::string_view payload, int qos, bool retain) {
    int mid = 0;
    const int rc =
        mosquitto_publish(handle_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) return -1;
    // For QoS 0 the library's id is withheld, yet on_publish still runs once such a message is
    // sent, so `acknowledged` can bring an id the caller was never given.
    return qos > 0 ? mid : 0;
}

bool MqttClient::subscribe(const std::string& topic, int qos) {
    // True means only that the library took the request; the broker's answer to it is not
    // reported, since no subscribe callback is set.
    return mosquitto_subscribe(handle_, nullptr, topic.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

void MqttClient::disconnect() { mosquitto_disconnect(handle_); }

std::string MqttClient::refusal_text(int code) { return mosquitto_connack_string(code); }

void MqttClient::on_connect(mosquitto*, void* self, int code) {
    auto& e = static_cast<MqttClient*>(self)->events_;
    if (e.connected) e.connected(code);
}
void MqttClient::on_disconnect(mosquitto*, void* self, int code) {
    auto& e = static_cast<MqttClient*>(self)->events_;
    if (e.disconnected) e.disconnected(code);
}
void MqttClient::on_publish(mosquitto*, void* self, int mid) {
    auto& e = static_cast<MqttClient*>(self)->events_;
    if (e.acknowledged) e.acknowledged(mid);
}
void MqttClient::on_message(mosquitto*, void* self, const mosquitto_message* m) {
    auto& e = static_cast<MqttClient*>(self)->events_;
    // The payload is a view into the library's message, which is freed after the callback, so a
    // handler must copy what it keeps.
    if (e.message && m->topic)
        e.message(m->topic,
                  std::string_view(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)));
}

}  // namespace plantctl
