#include "app/SettingsCommands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FakeConsole.h"
#include "app/Headless.h"
#include "core/JsonPreferences.h"
#include "support/CrashingFiles.h"
#include "support/ManualRuntime.h"

namespace tessivox::app {
namespace {

const std::filesystem::path kFile = "/home/user/.config/Tessivox/settings.json";

class SettingsCommandsTest : public ::testing::Test {
protected:
    testing::ManualRuntime time;
    testing::CrashingFiles files;
    HeadlessFolderChooser chooser;
    HeadlessLoginItem loginItem;
    FakeConsole console;
    core::JsonPreferences store{files, time, kFile, [](const std::string& sentence) { ADD_FAILURE() << sentence; }};
    core::AppSettings settings{store,
                               files,
                               {"/home/user/Documents", "/home/user/.local/share", "/home/user/.config", "/tmp"},
                               chooser,
                               loginItem};
    SettingsCommands commands{{settings, store, files, console}};

    nlohmann::json stored() { return nlohmann::json::parse(files.readAll(kFile, 1 << 20)); }
    std::string got(const std::string& key) {
        console.output.clear();
        EXPECT_EQ(commands.get(key), ExitCode::done) << key;
        return console.output;
    }
    ExitCode set(const std::string& key, const std::string& value) {
        console.messages.clear();
        return commands.set(key, value);
    }
};

TEST_F(SettingsCommandsTest, PrintsEverySettingWithItsDefault) {
    EXPECT_EQ(commands.get(std::nullopt), ExitCode::done);
    EXPECT_EQ(console.output,
              "recordingsDirectory=/home/user/Documents/TessivoxRecordings\nselectedMicrophoneID=default\n"
              "recordMicrophone=on\nrecordSystemAudio=on\naudioQuality=medium\nsaveSeparateTracks=off\n"
              "showRecordingPrompt=on\nautoStartRecording=off\nautoStopRecording=off\nautoTranscribe=on\n"
              "autoSummarize=off\nserverURL=\nlaunchAtLogin=on\nshowInDock=on\nanalyticsEnabled=on\n");
}

TEST_F(SettingsCommandsTest, StoresEachSettingUnderItsKeyAndPrintsItBack) {
    const std::vector<std::string> switches{"recordMicrophone",    "recordSystemAudio",  "saveSeparateTracks",
                                            "showRecordingPrompt", "autoStartRecording", "autoStopRecording",
                                            "autoTranscribe",      "autoSummarize",      "launchAtLogin",
                                            "showInDock",          "analyticsEnabled"};
    for (const auto& key : switches) {
        for (const bool isOn : {true, false}) {
            EXPECT_EQ(set(key, isOn ? "true" : "off"), ExitCode::done);
            EXPECT_EQ(stored().at(key), isOn);
            EXPECT_EQ(got(key), isOn ? "on\n" : "off\n");
        }
    }
    EXPECT_EQ(set("audioQuality", "high"), ExitCode::done);
    EXPECT_EQ(set("selectedMicrophoneID", "usb mic"), ExitCode::done);
    EXPECT_EQ(set("recordingsDirectory", "/srv/./meetings/"), ExitCode::done);
    EXPECT_EQ(stored().at("audioQuality"), "high");
    EXPECT_EQ(stored().at("selectedMicrophoneID"), "usb mic");
    EXPECT_EQ(got("recordingsDirectory"), "/srv/meetings\n");
    EXPECT_TRUE(files.status("/srv/meetings")->isFolder);
    EXPECT_TRUE(console.messages.empty());
}

TEST_F(SettingsCommandsTest, PutsBackWhatWasThereAtFirst) {
    set("recordingsDirectory", "/srv/meetings");
    set("selectedMicrophoneID", "usb");
    set("serverURL", "https://example.org");
    EXPECT_EQ(stored().at("serverURL"), "https://example.org");
    EXPECT_EQ(set("recordingsDirectory", ""), ExitCode::done);
    EXPECT_EQ(set("selectedMicrophoneID", "default"), ExitCode::done);
    EXPECT_EQ(set("serverURL", ""), ExitCode::done);
    EXPECT_EQ(stored(), (nlohmann::json{{"selectedMicrophoneID", ""}}));
    EXPECT_EQ(got("recordingsDirectory"), "/home/user/Documents/TessivoxRecordings\n");
}

TEST_F(SettingsCommandsTest, RefusesWhatIsNoSettingAndWhatIsNoValue) {
    files.put("/srv/file", "x");
    const std::vector<std::vector<std::string>> cases{
        {"deviceID", "x", "\"deviceID\" is not a setting"},
        {"", "x", "is not a setting"},
        {"audioQuality", "ultra", "audioQuality cannot be that: give low, medium or high."},
        {"autoStartRecording", "1", "give on or off"},
        {"autoStartRecording", "", "give on or off"},
        {"recordingsDirectory", "/srv/file", "give a folder"},
        {"selectedMicrophoneID", "\xff", "tessivox devices"},
        {"serverURL", "http://example.org", "https://example.org/api"}};
    for (const auto& each : cases) {
        EXPECT_EQ(set(each[0], each[1]), ExitCode::usage) << each[0];
        EXPECT_TRUE(console.said(each[2])) << each[0] << " " << each[1];
    }
    EXPECT_FALSE(files.exists(kFile));
}

TEST_F(SettingsCommandsTest, NeverPrintsASecret) {
    store.set("deviceID", std::string("0d2c"));
    store.set("serverURL", std::string("https://example.org/0123456789abcdef0123456789abcdef/api"));
    EXPECT_EQ(got("serverURL").find("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(commands.get("deviceID"), ExitCode::usage);
    EXPECT_EQ(set("serverURL", "https://user:password@example.org"), ExitCode::usage);
    commands.get(std::nullopt);
    for (const auto* secret : {"0d2c", "0123456789abcdef", "password"}) {
        EXPECT_EQ(console.output.find(secret), std::string::npos);
        EXPECT_FALSE(console.said(secret));
    }
}

}  // namespace
}  // namespace tessivox::app
