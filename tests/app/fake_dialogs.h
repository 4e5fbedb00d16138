// Boxes and dialogs of the window answered from queues, recording what was asked: for the tests
// of the window's behaviour and of each window that shows it.
#pragma once

#include "app/window/dialogs.h"

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs::test {

class FakeDialogs : public app::WindowDialogs {
public:
    using Strings = std::vector<std::string>;
    Strings messages, errors, questions;
    std::vector<std::pair<std::string, Strings>> reports;
    std::deque<bool> answers; // Confirm's answers; none left: no
    std::vector<app::OpenFileRequest> requests;
    std::deque<Strings> choices;     // OpenFiles' answers; an empty one is a cancel
    std::function<void()> onMessage; // runs while a message is on the screen
    std::deque<std::string> folders; // ChooseFolder's answers; none left or empty: cancelled
    Strings folderRequests;          // the initial folder of each ChooseFolder

    void Message(std::string_view text) override {
        messages.emplace_back(text);
        if (onMessage) onMessage();
    }
    void Error(std::string_view text) override { errors.emplace_back(text); }
    void Report(std::string_view summary, const Strings& details) override {
        reports.emplace_back(std::string(summary), details);
    }
    bool Confirm(std::string_view text) override {
        questions.emplace_back(text);
        const bool a = !answers.empty() && answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }
    // Recorded as a report and a question; answered from answers like Confirm.
    bool ConfirmWithDetails(std::string_view summary, const Strings& details,
                            std::string_view question) override {
        reports.emplace_back(std::string(summary), details);
        return Confirm(question);
    }
    std::string ChooseFolder(const std::string& initialFolder) override {
        folderRequests.push_back(initialFolder);
        std::string f;
        if (!folders.empty()) {
            f = folders.front();
            folders.pop_front();
        }
        return f;
    }
    Strings OpenFiles(const app::OpenFileRequest& request) override {
        requests.push_back(request);
        Strings c;
        if (!choices.empty()) {
            c = choices.front();
            choices.pop_front();
        }
        return c;
    }
};

} // namespace qs::test
