// The window serves the terminal's commands as a headless run does: the
// commands run against the window's controller, the window shows what they
// changed, and the question its link prompt asks is answered from the
// terminal when the answer names its code, or in the prompt itself.

#include <atomic>
#include <mutex>
#include <thread>

#include "app/control/LsCommands.h"
#include "app/window/DialogForms.h"
#include "core/LsStopEvent.h"
#include "crypto/LsJson.h"
#include "window/WindowTestSupport.h"

namespace Ls::Test {
namespace {

struct TServed {
    std::vector<TAnswerLine> Lines;
    int Code = -1;
    [[nodiscard]] std::string Out() const {
        std::string text;
        for (const TAnswerLine& line : Lines) {
            if (line.Kind == TAnswerLine::TKind::Out || line.Kind == TAnswerLine::TKind::Err) {
                text += line.Text + "\n";
            }
        }
        return text;
    }
};

// Serves request on a thread of its own, as the instance socket does, while
// the window's event loop runs.
TServed Serve(TMainForm& form, const TCommandRequest& request) {
    TServed served;
    std::mutex lock;
    std::atomic<bool> done{false};
    std::thread asker([&] {
        form.Commands().Serve(CommandRequestText(request), [&](const std::string& text) {
            std::lock_guard guard(lock);
            if (const auto line = ParseAnswerLine(text)) {
                served.Lines.push_back(*line);
                if (line->Kind == TAnswerLine::TKind::End) served.Code = line->Code;
            }
            return true;
        });
        done = true;
    });
    EXPECT_TRUE(Until([&] { return done.load(); }));
    asker.join();
    return served;
}

// A computer's link request, asked on a thread of its own as the server asks.
class TAsker {
public:
    TAsker(TMainForm& form, TPrompt prompt)
        : FThread([this, &form, prompt] {
              Result = form.Controller().Prompts().Ask(prompt, FStop, 60000);
              Done = true;
          }) {}
    ~TAsker() {
        FStop.Set();
        FThread.join();
    }
    std::atomic<bool> Done{false};
    std::atomic<bool> Result{false};

private:
    TStopEvent FStop;
    std::thread FThread;
};

TEST(ServedCommands, TheWindowAnswersAndShowsWhatACommandChanged) {
    TRig rig;
    {
        TStore store(rig.DataDir());
        ASSERT_TRUE(store.PutPhone(Device(std::string(64, 'a'), "Anna's iPhone")));
    }
    TMainForm& form = rig.Make();
    form.Start();
    const TServed status = Serve(form, {"status"});
    EXPECT_EQ(status.Code, CommandOk) << status.Out();
    EXPECT_NE(status.Out().find("Anna's iPhone"), std::string::npos) << status.Out();
    const TServed json = Serve(form, {"devices", "", true});
    const auto doc = JsonParse(json.Lines.at(0).Text);
    ASSERT_TRUE(doc && doc->is_object()) << json.Out();
    EXPECT_EQ((*doc)["devices"][0]["title"], "Anna's iPhone");

    const TServed renamed = Serve(form, {"rename", "aaaa|Kitchen"});
    EXPECT_EQ(renamed.Code, CommandOk) << renamed.Out();
    EXPECT_EQ(Utf8(form.DeviceList->Items.at(0).Title), "Kitchen") << "the window shows it";
    EXPECT_EQ(Utf8(form.DeviceTitle->Caption()), "Kitchen");
    const TServed unknown = Serve(form, {"unlink", "zzzz"});
    EXPECT_EQ(unknown.Code, CommandFailed);
}

TEST(ServedCommands, ThePromptInTheWindowIsAnsweredFromTheTerminalByItsCode) {
    TRig rig;
    TMainForm& form = rig.Make();
    form.Start();
    TAsker asker(form, {"Computer B", "123 456", false, false});
    ASSERT_TRUE(Until([&] { return !form.LinkPrompt.isNull(); }));
    const TServed status = Serve(form, {"status"});
    EXPECT_NE(status.Out().find("Link with Computer B? "), std::string::npos) << status.Out();
    EXPECT_NE(status.Out().find("/answer=yes:123456"), std::string::npos) << status.Out();

    // A code the prompt does not show answers nothing.
    const TServed other = Serve(form, {"answer", "yes:654321"});
    EXPECT_EQ(other.Code, CommandFailed);
    EXPECT_TRUE(other.Out().starts_with("No open question shows the code 654321")) << other.Out();
    EXPECT_FALSE(form.LinkPrompt.isNull());
    EXPECT_FALSE(asker.Done);

    const TServed yes = Serve(form, {"answer", "yes:123 456"});
    EXPECT_EQ(yes.Code, CommandOk) << yes.Out();
    EXPECT_EQ(yes.Out(), "Answered yes.\n");
    ASSERT_TRUE(Until([&] { return asker.Done.load(); }));
    EXPECT_TRUE(asker.Result);
    EXPECT_TRUE(Until([&] { return form.LinkPrompt.isNull(); })) << "the prompt closed";
    EXPECT_EQ(Serve(form, {"answer", "no"}).Code, CommandFailed) << "nothing is open any more";
}

TEST(ServedCommands, ThePromptIsStillAnsweredInTheWindow) {
    TRig rig;
    TMainForm& form = rig.Make();
    form.Start();
    TAsker asker(form, {"Computer B", "123 456", false, false});
    ASSERT_TRUE(Until([&] { return !form.LinkPrompt.isNull(); }));
    auto* prompt = dynamic_cast<TLinkPromptForm*>(form.LinkPrompt.data());
    ASSERT_NE(prompt, nullptr);
    prompt->CancelButton->Press();
    ASSERT_TRUE(Until([&] { return asker.Done.load(); }));
    EXPECT_FALSE(asker.Result);
    const TServed late = Serve(form, {"answer", "yes:123456"});
    EXPECT_EQ(late.Code, CommandFailed);
    EXPECT_EQ(late.Out(), "No question is waiting for an answer.\n");
}

} // namespace
} // namespace Ls::Test
