// Alerts: a title, a message and buttons with handlers, shown by a presenter.
// The window shows them as message boxes; tests record them and tap their actions.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lumora {

struct AlertAction {
    enum class Style { Default, Cancel, Destructive };
    std::string title;
    Style style = Style::Default;
    std::function<void()> handler;  // may be empty
};

struct Alert {
    enum class Style { Alert, ActionSheet };
    std::string title;
    std::string message;
    Style style = Style::Alert;
    std::vector<AlertAction> actions;
};

class AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    virtual void present(Alert alert) = 0;
};

// Keeps every alert; tap() runs an action's handler as a button press would.
class RecordingAlertPresenter : public AlertPresenter {
  public:
    void present(Alert alert) override { presented.push_back(std::move(alert)); }
    bool tap(std::size_t alertIndex, const std::string& actionTitle) {
        if (alertIndex >= presented.size()) return false;
        for (const AlertAction& a : presented[alertIndex].actions) {
            if (a.title == actionTitle) {
                if (a.handler) a.handler();
                return true;
            }
        }
        return false;
    }
    std::vector<Alert> presented;
};

}  // namespace lumora
