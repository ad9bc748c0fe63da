#pragma once
// One connection to an MQTT broker through libmosquitto, driven by its caller's own thread
// (loop()): the library's threads are not used, so the Windows build needs none.
#include <functional>
#include <string>
#include <string_view>

struct mosquitto;
struct mosquitto_message;

namespace plantctl {

// What the connection reports from inside loop(), on the caller's thread.
struct MqttEvents {
    // The broker's answer to CONNECT: 0 accepted, else the refusal's code.
    std::function<void(int code)> connected;
    // The connection is gone (0: we asked for it).
    std::function<void(int code)> disconnected;
    // A QoS 1 message was acknowledged by the broker.
    std::function<void(int message_id)> acknowledged;
    std::function<void(std::string_view topic, std::string_view payload)> message;
};

// One client object, destroyed with its connection. Move-only in spirit: neither copied nor moved
// (libmosquitto holds its address for the callbacks).
class MqttClient {
public:
    MqttClient(const std::string& client_id, MqttEvents events);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    void set_will(const std::string& topic, std::string_view payload, int qos, bool retain);
    void set_credentials(const std::string& username, const std::string& password);
    // Opens the TCP connection and sends CONNECT; the broker's answer comes through
    // MqttEvents::connected from loop(). The text of the failure when the connection cannot be
    // opened (no such host, refused, unreachable), empty on success.
    std::string connect(const std::string& host, int port, int keepalive_seconds);
    // Reads and writes what is due, waiting up to timeout_ms; false once the connection is gone.
    bool loop(int timeout_ms);
    // The message id of a QoS 1 message (0 for QoS 0), or -1 when it could not be queued.
    int publish(const std::string& topic, std::string_view payload, int qos, bool retain);
    bool subscribe(const std::string& topic, int qos);
    void disconnect();

    // The text of a CONNACK refusal ("not authorised", ...).
    static std::string refusal_text(int code);

private:
    static void on_connect(mosquitto*, void* self, int code);
    static void on_disconnect(mosquitto*, void* self, int code);
    static void on_publish(mosquitto*, void* self, int mid);
    static void on_message(mosquitto*, void* self, const mosquitto_message* m);

    mosquitto* handle_ = nullptr;
    MqttEvents events_;
};

}  // namespace plantctl
