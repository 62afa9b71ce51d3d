// The floor of a card tap: a stand-in for vek on plain libmosquitto that
// sends, in answer to each message of a tap, the very messages vek sent in
// answer to it (recorded by the whole-road bench from one of vek's taps),
// at once, from the network thread that received the message. Between the
// same peers and brokers, its tap costs what the tap's exchange itself
// costs; vek's tap over it is vek's own share.
//
//   bench_null_validator <script-file>
//
// The script, one entry a line, hexadecimal payloads:
//   broker <name> <host> <port>
//   listen <broker> <filter>                 a subscription answered by nothing
//   on <broker> <filter>                     a step: its trigger, then its sends
//   send <broker> <qos> <retain> <topic> <payload>
//
// Prints "ready" once every subscription is acknowledged and runs until its
// standard input ends.

#include <mosquitto.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Send {
    std::string broker;
    int qos = 0;
    bool retain = false;
    std::string topic;
    std::string payload;
    mosquitto* handle = nullptr; // of the broker's link, once made
};

struct Step {
    std::string broker;
    std::string trigger;
    std::vector<Send> sends;
};

struct Link {
    std::string name;
    std::string host;
    int port = 0;
    mosquitto* handle = nullptr;
    std::vector<std::string> filters;
};

std::map<std::string, Link> links;
std::vector<Step> steps;

std::mutex readyLock;
std::condition_variable readyChanged;
int awaitedAcks = 0;
bool failed = false;

bool fromHex(const std::string& hex, std::string* bytes)
{
    if (hex == "-") { // an empty payload
        bytes->clear();
        return true;
    }
    if (hex.size() % 2)
        return false;
    bytes->clear();
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes->push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return true;
}

bool readScript(const char* path)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "broker") {
            Link link;
            words >> link.name >> link.host >> link.port;
            links[link.name] = link;
        } else if (kind == "listen" || kind == "on") {
            std::string broker, filter;
            words >> broker >> filter;
            if (!links.count(broker))
                return false;
            links[broker].filters.push_back(filter);
            if (kind == "on")
                steps.push_back(Step{broker, filter, {}});
        } else if (kind == "send") {
            Send send;
            std::string hex;
            int retain = 0;
            words >> send.broker >> send.qos >> retain >> send.topic >> hex;
            send.retain = retain != 0;
            if (steps.empty() || !links.count(send.broker) || !fromHex(hex, &send.payload))
                return false;
            steps.back().sends.push_back(send);
        } else if (!kind.empty()) {
            return false;
        }
    }
    return !links.empty() && !steps.empty();
}

void onMessage(mosquitto*, void* context, const mosquitto_message* message)
{
    const Link* link = static_cast<const Link*>(context);
    for (const Step& step : steps) {
        bool matches = false;
        if (step.broker != link->name
            || mosquitto_topic_matches_sub(step.trigger.c_str(), message->topic, &matches) != MOSQ_ERR_SUCCESS
            || !matches)
            continue;
        for (const Send& send : step.sends)
            mosquitto_publish(send.handle, nullptr, send.topic.c_str(), int(send.payload.size()),
                              send.payload.data(), send.qos, send.retain);
        return;
    }
}

void onConnect(mosquitto* handle, void* context, int rc)
{
    const Link* link = static_cast<const Link*>(context);
    if (rc != 0) {
        std::lock_guard<std::mutex> lock(readyLock);
        failed = true;
        readyChanged.notify_all();
        return;
    }
    for (const std::string& filter : link->filters)
        mosquitto_subscribe(handle, nullptr, filter.c_str(), 0);
}

void onSubscribe(mosquitto*, void*, int, int, const int*)
{
    std::lock_guard<std::mutex> lock(readyLock);
    --awaitedAcks;
    readyChanged.notify_all();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || !readScript(argv[1])) {
        std::fprintf(stderr, "usage: bench_null_validator <script-file> (a script as the bench writes it)\n");
        return 2;
    }
    mosquitto_lib_init();
    for (auto& entry : links) {
        Link& link = entry.second;
        awaitedAcks += int(link.filters.size());
        link.handle = mosquitto_new(("null-validator-" + link.name).c_str(), true, &link);
        if (!link.handle)
            return 1;
        mosquitto_connect_callback_set(link.handle, onConnect);
        mosquitto_subscribe_callback_set(link.handle, onSubscribe);
        mosquitto_message_callback_set(link.handle, onMessage);
        // As vek's own connections: nothing waits to fill a segment.
        mosquitto_int_option(link.handle, MOSQ_OPT_TCP_NODELAY, 1);
    }
    for (Step& step : steps) {
        for (Send& send : step.sends)
            send.handle = links.at(send.broker).handle;
    }
    for (auto& entry : links) {
        Link& link = entry.second;
        if (mosquitto_connect(link.handle, link.host.c_str(), link.port, 60) != MOSQ_ERR_SUCCESS
            || mosquitto_loop_start(link.handle) != MOSQ_ERR_SUCCESS)
            return 1;
    }
    {
        std::unique_lock<std::mutex> lock(readyLock);
        readyChanged.wait(lock, [] { return failed || awaitedAcks <= 0; });
        if (failed)
            return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    for (auto& entry : links) {
        mosquitto_disconnect(entry.second.handle);
        mosquitto_loop_stop(entry.second.handle, false);
        mosquitto_destroy(entry.second.handle);
    }
    mosquitto_lib_cleanup();
    return 0;
}
