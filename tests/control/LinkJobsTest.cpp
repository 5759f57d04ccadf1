// The linking jobs against real peers: the phone simulator for the add-phone
// flow, a second instance of the program (in process) for the add-computer
// flow. What the tests look at are the step records a window or the
// terminal would draw.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/control/LsController.h"
#include "app/control/LsLinkJobs.h"
#include "control/ControlTestSupport.h"
#include "discovery/LsDiscovery.h"
#include "files/LsPaths.h"

namespace Ls::Test {
namespace {

namespace fs = std::filesystem;

// Fixture for the add-phone flow. A test starts a linker, reads the address from the first step,
// hands it to the simulator, advertises the simulator and then pumps View until the step it wants
// is in PhoneSteps. Linkers are locals of the tests, so they are gone before the members their
// callbacks write to.
class LinkJobs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Dir.Path.empty());
        fs::create_directories(Dir / "phone");
        fs::create_directories(Dir / "phonestate");
    }

    // Start is checked with EXPECT because gtest's fatal ASSERT needs a function returning void.
    // After a failed start the caller still gets a simulator, and the test is already marked as
    // failed.
    std::unique_ptr<TPhoneSim> Phone() {
        TPhoneSimOptions options;
        options.Root = Dir / "phone";
        options.StateDir = Dir / "phonestate";
        auto phone = std::make_unique<TPhoneSim>(options);
        EXPECT_TRUE(phone->Start()) << phone->Error();
        return phone;
    }

    // The phone advertises the token of the address it scanned, as the
    // phone app does; null without a daemon.
    static TAdvertisementHandle AdvertiseScanned(const TPhoneSim& phone) {
        // The token comes from the address, so SetPairingAddress has to come first. The service
        // name carries 8 characters of the id, the "id" entry 16.
        return Advertise("Larkspan-" + phone.Id().substr(0, 8) + "._lssync._tcp.local",
                         phone.Port(),
                         {{"id", phone.Id().substr(0, 16)}, {"p", phone.PairingToken()}});
    }

    // Declared first and so destroyed last, after the loop and the steps.
    TTempDir Dir;
    TViewLoop View;
    std::vector<TPhoneLinkStep> PhoneSteps;
};

TEST_F(LinkJobs, PhoneLinkerShowsANewAddressEachTimeAndWritesTheTestLink) {
    TStore store(Dir / "data");
    const std::string file = Dir / "link.txt";
    std::string first;
    for (int round = 0; round < 2; ++round) {
        // Without this, indexes 0 and 1 in the second round would still mean the steps of the
        // first.
        PhoneSteps.clear();
        TPhoneLinker linker(store, View.Queue(),
                            [&](const TPhoneLinkStep& step) { PhoneSteps.push_back(step); });
        ASSERT_TRUE(linker.Start(file));
        // At once, on the view's thread: the address with its QR code, then the waiting line.
        ASSERT_EQ(PhoneSteps.size(), 2u);
        // A reference into the vector. It stays valid because nothing pumps the view or adds a
        // step before its last use in this round.
        const TPhoneLinkStep& address = PhoneSteps[0];
        EXPECT_EQ(address.Kind, TPhoneLinkStep::TKind::Address);
        EXPECT_TRUE(address.Address.starts_with("larkspan://pc?k=")) << address.Address;
        EXPECT_GT(address.Qr.count, 20);
        // The picture is compared with one computed afresh from the text, so the code on the
        // screen and the address cannot differ.
        EXPECT_EQ(address.Qr.dark, QrModules(address.Address).dark);
        EXPECT_EQ(PhoneSteps[1].Text, "Waiting for the iPhone. The code works for 10 minutes.");
        EXPECT_FALSE(PhoneSteps[1].Warn);
        EXPECT_EQ(ReadAll(file), address.Address);
        struct stat facts {};
        ASSERT_EQ(::stat(file.c_str(), &facts), 0);
        // The mask drops the file type bits from st_mode. What is left, 0600, is read and write
        // for the owner and nothing for group or others.
        EXPECT_EQ(facts.st_mode & 0777, 0600u) << "the address holds the pairing secret";
        if (round == 0) {
            first = address.Address;
        } else {
            EXPECT_NE(address.Address, first) << "a new secret each time";
        }
        linker.Cancel();
        // Gone at once, and nothing it still had to say reaches the view.
    }
    // Both linkers are gone here. Work they had left in the queue would run now and add steps; the
    // 2 expected are those of the second round, as the first round's were cleared.
    View.Pump();
    EXPECT_EQ(PhoneSteps.size(), 2u);
}

TEST_F(LinkJobs, PhoneLinkerLinksThePhoneThatScannedTheCode) {
    auto phone = Phone();
    TStore store(Dir / "data");
    TPhoneLinker linker(store, View.Queue(),
                        [&](const TPhoneLinkStep& step) { PhoneSteps.push_back(step); });
    ASSERT_TRUE(linker.Start(""));
    // A copy, not a reference: steps added while pumping can move the vector's elements.
    const std::string address = PhoneSteps[0].Address;
    ASSERT_TRUE(phone->SetPairingAddress(address));
    // A phone that advertises another token is not this one.
    auto stranger = Advertise("Larkspan-Phone-stranger._lssync._tcp.local", phone->Port(),
                              {{"id", "0123456789abcdef"}, {"p", "ffffffffffffffff"}});
    // Advertised after the stranger, so the linker has a wrong candidate to pass over and not just
    // the right one.
    auto advertisement = AdvertiseScanned(*phone);
    if (!advertisement) GTEST_SKIP() << "needs avahi-daemon (started by scripts/test)";
    // back() is valid from the first check on, because Start has already left two steps.
    ASSERT_TRUE(
        View.PumpUntil([&] { return PhoneSteps.back().Kind == TPhoneLinkStep::TKind::Linked; }));
    const TPhoneLinkStep& linked = PhoneSteps.back();
    EXPECT_EQ(linked.Id, phone->Id());
    EXPECT_EQ(linked.Title, "Phone Simulator");
    TPhone stored;
    ASSERT_TRUE(store.FindPhone(phone->Id(), stored));
    EXPECT_EQ(stored.port, phone->Port());
    EXPECT_FALSE(stored.isComputer);
    // The stranger's record names this same port, so a linker that ignored the token would have
    // reached the simulator through it too and raised the count.
    EXPECT_EQ(phone->Handshakes(), 1) << "only the phone with the token was contacted";
}

TEST_F(LinkJobs, APhoneThatCannotBeSavedIsNotReportedAsLinked) {
    auto phone = Phone();
    TStore store(Dir / "data");
    // Made after the store is constructed, so that only the later save runs into it.
    fs::create_directories(store.DataDir + "/settings.json.tmp");
    TPhoneLinker linker(store, View.Queue(),
                        [&](const TPhoneLinkStep& step) { PhoneSteps.push_back(step); });
    ASSERT_TRUE(linker.Start(""));
    ASSERT_TRUE(phone->SetPairingAddress(PhoneSteps[0].Address));
    auto advertisement = AdvertiseScanned(*phone);
    if (!advertisement) GTEST_SKIP() << "needs avahi-daemon (started by scripts/test)";
    // Start accounts for steps 0 and 1, so index 2 is the first thing the job itself reports.
    ASSERT_TRUE(View.PumpUntil([&] { return PhoneSteps.size() > 2; }));
    EXPECT_TRUE(PhoneSteps[2].Warn);
    EXPECT_TRUE(PhoneSteps[2].Text.starts_with("The new device could not be saved: "))
        << PhoneSteps[2].Text;
    // The condition never holds, so this simply pumps for 300 ms and gives a wrong, late Linked
    // step the time to arrive before the loop looks for one.
    View.PumpUntil([] { return false; }, 300);
    for (const TPhoneLinkStep& step : PhoneSteps) {
        EXPECT_NE(step.Kind, TPhoneLinkStep::TKind::Linked);
    }
    EXPECT_TRUE(store.Phones().empty());
}

TEST_F(LinkJobs, PhoneLinkerShowsARefusalAndGivesUpAfterItsLimit) {
    auto phone = Phone();
    phone->SetRefusal(LinkBusy);
    TStore store(Dir / "data");
    TLinkJobTiming timing;
    // The waiting line speaks of 10 minutes; 4 seconds let the test reach the end of the wait.
    timing.PhoneLimitMs = 4000;
    TPhoneLinker linker(
        store, View.Queue(), [&](const TPhoneLinkStep& step) { PhoneSteps.push_back(step); },
        timing);
    ASSERT_TRUE(linker.Start(""));
    ASSERT_TRUE(phone->SetPairingAddress(PhoneSteps[0].Address));
    auto advertisement = AdvertiseScanned(*phone);
    if (!advertisement) GTEST_SKIP() << "needs avahi-daemon (started by scripts/test)";
    // Waiting for the closing text and not for the refusal shows that a busy phone does not end
    // the job: it goes on until its limit.
    ASSERT_TRUE(View.PumpUntil([&] {
        return PhoneSteps.back().Text ==
               "The iPhone did not connect. Close this window and try again.";
    }));
    // The whole list is searched, since the refusal is followed by at least the closing line.
    const auto refused = std::find_if(PhoneSteps.begin(), PhoneSteps.end(), [](const auto& s) {
        return s.Warn && s.Text == PhoneStateText(LinkBusy);
    });
    EXPECT_NE(refused, PhoneSteps.end()) << "the refusal is shown as a warning";
    TPhone stored;
    EXPECT_FALSE(store.FindPhone(phone->Id(), stored));
}

// Two instances: A links B by code. B's user sees the same code in a prompt.
class ComputerLink : public ::testing::Test {
protected:
    // The order matters: B's prompt handler is set before its server starts, B listens before a
    // test asks for its port, and A exists before the linker that borrows its store and view
    // queue.
    void SetUp() override {
        ASSERT_FALSE(Dir.Path.empty());
        B = std::make_unique<TAppController>(Options(Dir, "b"), ViewB.Queue());
        B->Prompts().OnShow = [this](const TPrompt& prompt, TPromptBroker::TAnswer answer) {
            // Runs when B asks, so a test can still change AnswerB after SetUp. The prompt is
            // copied for comparing its code later.
            Prompted = prompt;
            answer(AnswerB);
        };
        B->Start();
        ASSERT_GT(B->Server().ListenPort(), 0);
        A = std::make_unique<TAppController>(Options(Dir, "a"), ViewA.Queue());
        A->Start();
        // As the views make it: its links speak for A's server.
        Linker = std::make_unique<TComputerLinker>(
            A->Store(), ViewA.Queue(),
            [this](const TComputerLinkStep& step) { Steps.push_back(step); }, A->LinkJobTiming());
    }
    // Steps is declared after Linker and would be destroyed before it. Ending the linker here
    // keeps its callback from writing into a vector that is gone.
    void TearDown() override { Linker.reset(); }

    // Pumps both views (each instance's "UI thread") until done holds.
    bool PumpUntil(const std::function<bool()>& done) {
        // The comparison is there to run B's queue inside the condition, each time before done is
        // asked. Pumping A alone would leave B's queued work waiting, and A with it.
        return ViewA.PumpUntil([&] { return ViewB.Pump() >= 0 && done(); });
    }
    // Looks at the whole history, so a test that links twice must clear Steps in between or an old
    // step satisfies the wait.
    [[nodiscard]] bool Has(TComputerLinkStep::TKind kind) const {
        return std::any_of(Steps.begin(), Steps.end(),
                           [&](const auto& s) { return s.Kind == kind; });
    }
    // Searches from the newest step back. The result is dereferenced unchecked, so a step of this
    // kind must exist; the reference holds only until Steps grows.
    [[nodiscard]] const TComputerLinkStep& Last(TComputerLinkStep::TKind kind) const {
        return *std::find_if(Steps.rbegin(), Steps.rend(),
                             [&](const auto& s) { return s.Kind == kind; });
    }
    // B runs in this process, so the loopback address and its current port reach it. No discovery
    // takes part, and tests using this need no daemon.
    [[nodiscard]] TFoundComputer Target() const {
        return {"", "Computer B", "127.0.0.1", B->Server().ListenPort()};
    }

    TTempDir Dir;
    // One loop per instance, declared before the controllers so that the queues outlive them.
    TViewLoop ViewA, ViewB;
    std::unique_ptr<TAppController> A, B;
    std::unique_ptr<TComputerLinker> Linker;
    std::vector<TComputerLinkStep> Steps;
    TPrompt Prompted;
    bool AnswerB = true;
};

TEST_F(ComputerLink, BothUsersAgreeAndBothComputersKnowEachOther) {
    Linker->Link(Target());
    ASSERT_FALSE(Steps.empty());
    EXPECT_EQ(Steps[0].Kind, TComputerLinkStep::TKind::Connecting) << "at once";
    EXPECT_TRUE(Linker->Linking());
    ASSERT_TRUE(PumpUntil([&] { return Has(TComputerLinkStep::TKind::Accepted); }));
    const std::string code = Last(TComputerLinkStep::TKind::Code).Code;
    EXPECT_FALSE(code.empty());
    EXPECT_EQ(Prompted.Code, code) << "both screens show the same code";
    EXPECT_FALSE(Prompted.Reset);
    EXPECT_FALSE(Has(TComputerLinkStep::TKind::Linked)) << "nothing is stored before Confirm";
    EXPECT_TRUE(A->Store().Phones().empty());

    // Confirm works on the calling thread: the Linked step and A's stored entry are there without
    // pumping again.
    ASSERT_TRUE(Linker->Confirm());
    const TComputerLinkStep& linked = Last(TComputerLinkStep::TKind::Linked);
    const std::vector<TPhone> onA = A->Store().Phones();
    ASSERT_EQ(onA.size(), 1u);
    EXPECT_EQ(onA[0].id, linked.Id);
    EXPECT_TRUE(onA[0].isComputer);
    EXPECT_EQ(onA[0].port, B->Server().ListenPort());
    ASSERT_EQ(B->Store().Phones().size(), 1u);
    // A computer's id is the SHA-256 of its public key in hex: 32 bytes, so 64 digits. It is
    // derived here from A's key to show that B stored A's real identity.
    EXPECT_EQ(B->Store().Phones()[0].id, Hex(Sha256(TX25519(A->Store().ComputerKey()).Public())));
    EXPECT_EQ(B->Store().Phones()[0].port, A->Server().ListenPort()) << "the port of A's hello";
    EXPECT_FALSE(Linker->Confirm()) << "confirmed once";
}

TEST_F(ComputerLink, CancelOnTheOtherSideAndAnUnreachableTarget) {
    AnswerB = false;
    Linker->Link(Target());
    ASSERT_TRUE(PumpUntil([&] { return Has(TComputerLinkStep::TKind::Failed); }));
    EXPECT_EQ(DidNotLinkText("Computer B", Last(TComputerLinkStep::TKind::Failed).Error),
              "Computer B did not link: no answer or Cancel was pressed there.");
    EXPECT_FALSE(Linker->Linking());
    EXPECT_FALSE(Linker->Confirm());
    EXPECT_TRUE(A->Store().Phones().empty());
    EXPECT_TRUE(B->Store().Phones().empty());

    // A closed port: not reachable, and the linker is ready for another try.
    Steps.clear();
    Linker->Link({"", "Nobody", "127.0.0.1", 9});
    // The steps of the refused link were cleared, so this can only be met by the new attempt.
    ASSERT_TRUE(PumpUntil([&] { return Has(TComputerLinkStep::TKind::Failed); }));
    EXPECT_EQ(Last(TComputerLinkStep::TKind::Failed).Error, "not reachable");
}

// B lets one code attempt through at a time: a second computer that asks
// meanwhile hears "busy", and is told to try again itself, as no view retries.
TEST_F(ComputerLink, ASecondAttemptWhileBAsksItsUserIsBusy) {
    // Keeps B's answer unused, which leaves its prompt open for as long as the test needs.
    TPromptBroker::TAnswer held;
    B->Prompts().OnShow = [&](const TPrompt&, TPromptBroker::TAnswer answer) {
        held = std::move(answer);
    };
    Linker->Link(Target());
    // A filled held proves that B is already asking, so the second attempt is sure to come second.
    ASSERT_TRUE(PumpUntil([&] { return bool(held); }));
    std::vector<TComputerLinkStep> second;
    TComputerLinker other(A->Store(), ViewA.Queue(),
                          [&](const TComputerLinkStep& step) { second.push_back(step); },
                          A->LinkJobTiming());
    other.Link(Target());
    ASSERT_TRUE(PumpUntil([&] {
        return !second.empty() && second.back().Kind == TComputerLinkStep::TKind::Failed;
    }));
    EXPECT_EQ(second.back().Error, BusyWord);
    EXPECT_EQ(DidNotLinkText("Computer B", second.back().Error),
              "Computer B is busy with another link request. Try again in a minute.");
    // The first link is still waiting and unharmed by the second; B's refusal now ends it.
    held(false);
    ASSERT_TRUE(PumpUntil([&] { return Has(TComputerLinkStep::TKind::Failed); }));
}

// A link that cannot be saved is no link, on either side. (A folder in the
// way of the settings' temporary file makes the save fail, also for root.)
TEST_F(ComputerLink, ALinkThatCannotBeSavedIsNotReportedAsLinked) {
    std::vector<TEvent> eventsB;
    B->OnEvent = [&](const TEvent& event) { eventsB.push_back(event); };
    fs::create_directories(B->Store().DataDir + "/settings.json.tmp");
    Linker->Link(Target());
    ASSERT_TRUE(PumpUntil([&] { return Has(TComputerLinkStep::TKind::Failed); }));
    EXPECT_EQ(Last(TComputerLinkStep::TKind::Failed).Error, NoAnswerWord)
        << "B sends no welcome for a link it could not keep";
    EXPECT_TRUE(B->Store().Phones().empty());
    // A separate wait, because B's event comes through B's own queue and may arrive after A has
    // seen the failure.
    ASSERT_TRUE(PumpUntil([&] { return !eventsB.empty(); }));
    EXPECT_TRUE(eventsB[0].text.starts_with("Could not link with ")) << eventsB[0].text;
    EXPECT_EQ(eventsB[0].kind, EventWarning);
    // Clears the way for B, so that in the second half only A's save can fail.
    fs::remove(B->Store().DataDir + "/settings.json.tmp");

    // Now A cannot save: Confirm says so, and nothing is linked on A.
    Steps.clear();
    fs::create_directories(A->Store().DataDir + "/settings.json.tmp");
    Linker->Link(Target());
    // Accepted still arrives, since A writes nothing before Confirm.
    ASSERT_TRUE(PumpUntil([&] { return Has(TComputerLinkStep::TKind::Accepted); }));
    EXPECT_FALSE(Linker->Confirm());
    EXPECT_FALSE(Has(TComputerLinkStep::TKind::Linked));
    EXPECT_TRUE(
        Last(TComputerLinkStep::TKind::Failed).Error.starts_with("it could not be saved here"));
    EXPECT_TRUE(A->Store().Phones().empty());
}

TEST_F(ComputerLink, BrowsingFindsTheOtherComputerButNeverItself) {
    if (!DiscoveryAvailable()) GTEST_SKIP() << "needs the Avahi client libraries";
    Linker->StartBrowsing();
    // Browsing lists shortened ids, the first 16 of the 64 hex digits, so both ids are cut the
    // same way before comparing.
    const std::string idB = Hex(Sha256(TX25519(B->Store().ComputerKey()).Public())).substr(0, 16);
    const std::string idA = Hex(Sha256(TX25519(A->Store().ComputerKey()).Public())).substr(0, 16);
    const auto listed = [&](const std::string& id) {
        for (const auto& step : Steps) {
            for (const auto& found : step.Computers) {
                if (found.Id == id) return true;
            }
        }
        return false;
    };
    // The libraries can be present without a running daemon. That shows only as B not turning up
    // in time, so the test is skipped and not failed.
    if (!PumpUntil([&] { return listed(idB); })) {
        GTEST_SKIP() << "needs avahi-daemon (started by scripts/test)";
    }
    // Means something only after B was found: browsing works, and A is left out on purpose and not
    // for want of results.
    EXPECT_FALSE(listed(idA));
}

} // namespace
} // namespace Ls::Test
