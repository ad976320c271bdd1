#include "services/telemetry/TelemetrySinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "support/CrashingFiles.h"
#include "support/FakeHttpClient.h"
#include "support/ManualRuntime.h"

namespace tessivox::telemetry {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path kState = "/state/Tessivox";
const std::filesystem::path kReport = kState / "Crashes" / "2026-01-01T00-00-00.000Z-7.txt";
constexpr auto* kURL = "https://example.org/in";

/// Takes a report and keeps nothing.
struct QuietRecorder final : CrashSink {
    int starts = 0;
    void start(const CrashOptions&) override { ++starts; }
    void setScope(const CrashScope&) override {}
    void addBreadcrumb(const Breadcrumb&) override {}
};

struct TelemetrySinksTest : ::testing::Test {
    testing::ManualRuntime time;
    testing::CrashingFiles files;
    testing::FakeHttpClient server;
    QuietRecorder recorder;
    bool isEnabled = true;
    int clientsMade = 0;
    std::vector<std::string> sentences;
    std::byte lastRandom{};
    std::unique_ptr<TelemetrySinks> sinks;

    /// A start of the program; the one before it has ended.
    TelemetrySinks& start(const Endpoints& endpoints) {
        sinks.reset();
        const TelemetrySinks::Surroundings surroundings{
            time,
            files,
            [this](std::span<std::byte> bytes) {
                lastRandom = static_cast<std::byte>(std::to_integer<int>(lastRandom) + 1);
                std::ranges::fill(bytes, lastRandom);
            },
            kState,
            recorder,
            [this] { return isEnabled; },
            [this]() -> base::HttpClient& {
                ++clientsMade;
                return server;
            },
            [this](const std::string& sentence) { sentences.push_back(sentence); }};
        sinks = std::make_unique<TelemetrySinks>(surroundings, endpoints);
        sinks->analytics().initialise("APP");
        CrashOptions options;
        options.dsn = sinks->dsn();
        options.beforeSend = beforeSend;
        sinks->crashes().start(options);
        time.settle();
        return *sinks;
    }
    /// The names that each request brought.
    std::vector<std::vector<std::string>> batches() const {
        std::vector<std::vector<std::string>> result;
        for (const auto& request : server.requests) {
            auto& names = result.emplace_back();
            const auto body = json::parse(request.body);
            for (const auto& signal : body["signals"]) names.push_back(signal["name"]);
        }
        return result;
    }
    using Batches = std::vector<std::vector<std::string>>;
};

TEST_F(TelemetrySinksTest, SendNothingAndMakeNoClientUnlessAnEndpointIsConfigured) {
    files.put(kReport, "type: SIGSEGV\n");
    server.status = 200;
    for (const auto& none :
         {Endpoints{}, Endpoints{"", ""}, Endpoints{"http://me:secret@example.org", "ftp://x/?secret"}}) {
        start(none).analytics().send("app_launched", {});
        time.advance(3h);
    }
    EXPECT_EQ(clientsMade, 0);
    EXPECT_TRUE(server.requests.empty());
    EXPECT_FALSE(files.exists(kState / "signals.jsonl"));
    EXPECT_TRUE(files.exists(kReport));
    EXPECT_EQ(recorder.starts, 3) << "reports are still kept";
    const std::string rest =
        " cannot be used, so nothing is sent: give https://host/path without a user name, or http:// to this machine.";
    std::ranges::sort(sentences);
    EXPECT_EQ(sentences, (std::vector<std::string>{"The address in TESSIVOX_ANALYTICS_URL" + rest,
                                                   "The address in TESSIVOX_CRASH_URL" + rest}))
        << "an address that is not allowed is told of, without its secrets";
}

TEST_F(TelemetrySinksTest, SendSignalsInABatchAMomentLater) {
    server.status = 204;
    auto& analytics = start({kURL, {}}).analytics();
    analytics.send("app_launched", {});
    analytics.send("recording_stopped", {{"duration_sec", "12"}});
    analytics.sendActivation("first_recording");
    time.advance(9s);
    EXPECT_TRUE(server.requests.empty());
    time.advance(1s);
    ASSERT_EQ(server.requests.size(), 1U);
    const auto& request = server.requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, kURL);
    EXPECT_EQ(request.headers, (base::HttpHeaders{{"Content-Type", "application/json"}}));
    EXPECT_EQ(json::parse(request.body), json::parse(R"({"app_id": "APP", "signals": [
        {"id": "02020202-0202-4202-8202-020202020202", "session": "01010101-0101-4101-8101-010101010101",
         "time": "2024-12-18T00:00:00.000Z", "name": "app_launched", "parameters": {}},
        {"id": "03030303-0303-4303-8303-030303030303", "session": "01010101-0101-4101-8101-010101010101",
         "time": "2024-12-18T00:00:00.000Z", "name": "recording_stopped", "parameters": {"duration_sec": "12"}},
        {"id": "04040404-0404-4404-8404-040404040404", "session": "01010101-0101-4101-8101-010101010101",
         "time": "2024-12-18T00:00:00.000Z", "name": "TelemetryDeck.Activation.coreFeatureUsed",
         "parameters": {"TelemetryDeck.Activation.featureName": "first_recording"}}]})"));
    time.advance(5h);
    EXPECT_EQ(server.requests.size(), 1U) << "each goes once";
    analytics.send("app_terminated", {});
    time.advance(10s);
    EXPECT_EQ(batches().back(), (std::vector<std::string>{"app_terminated"}));
}

TEST_F(TelemetrySinksTest, KeepSignalsUntilAServerHasTakenThem) {
    start({kURL, {}}).analytics().send("app_launched", {});
    time.advance(10s);
    server.status = 500;
    time.advance(1min);
    EXPECT_EQ(server.requests.size(), 2U);
    time.advance(1min);
    EXPECT_EQ(server.requests.size(), 2U) << "the pause doubles";
    time.advance(1min);
    EXPECT_EQ(server.requests.size(), 3U);

    server.requests.clear();
    server.status = 200;
    start({kURL, {}});
    EXPECT_EQ(batches(), (Batches{{"app_launched"}})) << "the next start brings it at once";
    start({kURL, {}});
    time.advance(5h);
    EXPECT_EQ(server.requests.size(), 1U);
}

TEST_F(TelemetrySinksTest, SendWhatCameWhileABatchWasUnderWayNextAndNothingTwice) {
    server.status = 200;
    auto& analytics = start({kURL, {}}).analytics();
    for (int count = 0; count < 250; ++count) analytics.send("settings_opened", {});
    time.advance(10s);
    std::vector<std::size_t> sizes;
    for (const auto& batch : batches()) sizes.push_back(batch.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));

    server.requests.clear();
    server.isSilent = true;
    analytics.send("app_launched", {});
    time.advance(10s);
    analytics.send("app_terminated", {});
    server.isSilent = false;
    start({kURL, {}});
    EXPECT_EQ(batches(), (Batches{{"app_launched"}, {"app_launched", "app_terminated"}}))
        << "an unanswered batch goes again";
}

TEST_F(TelemetrySinksTest, DropWaitingSignalsOnceTheUserHasSwitchedThemOff) {
    start({kURL, {}}).analytics().send("app_launched", {});
    time.advance(10s);
    EXPECT_EQ(server.requests.size(), 1U);
    server.status = 200;
    isEnabled = false;
    start({kURL, {}});
    time.advance(5h);
    isEnabled = true;
    start({kURL, {}});
    time.advance(5h);
    EXPECT_EQ(server.requests.size(), 1U);
}

TEST_F(TelemetrySinksTest, SendReportsOfEarlierRunsThroughTheFilterAndRemoveWhatWasTaken) {
    const std::string head = "Tessivox report\n";
    const auto hang = kState / "Crashes" / "2026-01-02T00-00-00.000Z-7.txt";
    const auto second = kState / "Crashes" / "2026-01-03T00-00-00.000Z-7.txt";
    files.put(kReport, head +
                           "type: SIGSEGV\ntime: T\nthread: 7 write\nbuild_id: abc\nprogram: /home/me/tessivox\n"
                           "tag app_version: 1.2\nuser: DEVICE\nbreadcrumb: T info app: App started\n"
                           "module: 00-11 r-xp /home/me/lib\nframe: 0x1f own +0x0f\nframe: 0x20\nfra");
    files.put(hang, head + "type: App Hanging\nframe: 0x20\nend:\n");
    files.put(second, head + "type: SIGABRT\nend:\n");

    start({{}, kURL});
    EXPECT_EQ(server.requests.size(), 1U) << "without a server the rest is not tried";
    EXPECT_TRUE(files.exists(kReport));
    server.requests.clear();
    server.status = 200;
    start({{}, kURL});
    ASSERT_EQ(server.requests.size(), 2U);
    EXPECT_EQ(json::parse(server.requests[0].body), json::parse(R"({
        "exceptions": [{"type": "SIGSEGV", "frames": [{"address": "0x1f", "in_app": true}, {"address": "0x20", "in_app": false}]}],
        "threads": [], "tags": {"app_version": "1.2"}, "user": {"id": "DEVICE"},
        "breadcrumbs": ["T info app: App started"], "time": "T", "thread": "7 write", "build_id": "abc"})"));
    EXPECT_FALSE(files.exists(kReport));
    EXPECT_TRUE(files.exists(hang)) << "the filter keeps it from being sent, the bound removes it one day";
    EXPECT_FALSE(files.exists(second));
    start({{}, kURL});
    EXPECT_EQ(server.requests.size(), 2U);
}

TEST_F(TelemetrySinksTest, DoNotLetAReportThatTheServerRefusesHoldUpLaterOnes) {
    const auto second = kState / "Crashes" / "2026-01-03T00-00-00.000Z-7.txt";
    files.put(kReport, "Tessivox report\ntype: SIGSEGV\nend:\n");
    files.put(second, "Tessivox report\ntype: SIGABRT\nend:\n");
    const auto triedWith = [this](int status) {
        server.requests.clear();
        server.status = status;
        start({{}, kURL});
        return server.requests.size();
    };
    for (const int status : {400, 404, 413, 422}) EXPECT_EQ(triedWith(status), 2U) << status;
    for (const int status : {408, 429, 500, 503}) EXPECT_EQ(triedWith(status), 1U) << status;
    EXPECT_TRUE(files.exists(kReport)) << "a better address may still bring it";
    EXPECT_EQ(triedWith(200), 2U);
    EXPECT_FALSE(files.exists(kReport) || files.exists(second));
}

}  // namespace
}  // namespace tessivox::telemetry
