// The add-computer window links by address when the other computer is not
// listed (no DNS-SD, another subnet): two windows in one process over
// loopback, as the dialog tests run them.

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "app/window/DialogForms.h"
#include "app/window/Dialogs.h"
#include "crypto/LsCrypto.h"
#include "window/WindowTestSupport.h"

namespace Ls::Test {
namespace {

void Key(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

class AddComputerByAddress : public ::testing::Test {
protected:
    AddComputerByAddress() : A("a"), B("b") {}
    void SetUp() override {
        A.Make().show();
        A.Form->Start();
        B.Make().show();
        B.Form->Start();
        ASSERT_GT(B.Form->Controller().Server().ListenPort(), 0);
    }
    [[nodiscard]] static std::string Status(const TAddComputerForm& dialog) {
        return Utf8(dialog.StatusText->Caption());
    }
    [[nodiscard]] int PortB() const { return B.Form->Controller().Server().ListenPort(); }

    TRig A, B;
};

// Not listed (no DNS-SD, another subnet): linked by the address typed, as
// /addcomputer=HOST[:PORT] links; the window shows where this computer is
// reached, and the firewall commands copy as they stand.
TEST_F(AddComputerByAddress, LinksWhenNothingIsListed) {
    TAddComputerForm dialog(A.Form.get(), A.Form->Controller());
    dialog.Browsing = false;
    dialog.OwnAddresses = [] { return std::vector<std::string>{"192.0.2.5", "10.0.0.3"}; };
    dialog.show();
    const int portA = A.Form->Controller().Server().ListenPort();
    EXPECT_EQ(Utf8(dialog.OwnText->Caption()),
              "This computer: 192.0.2.5, 10.0.0.3, port " + std::to_string(portA) + ".");
    EXPECT_NE(Utf8(dialog.FirewallText->Caption()).find("52611 to 52630 (TCP)"), std::string::npos);
    EXPECT_EQ(Utf8(dialog.UfwField->Edit->text()), "sudo ufw allow 52611:52630/tcp");
    EXPECT_EQ(Utf8(dialog.FirewalldField->Edit->text()),
              "sudo firewall-cmd --add-port=52611-52630/tcp --permanent && sudo firewall-cmd "
              "--reload");
    EXPECT_TRUE(dialog.FirewalldField->Edit->isReadOnly());
    dialog.FirewalldCopyButton->Press();
    EXPECT_EQ(Utf8(QGuiApplication::clipboard()->text()), Utf8(dialog.FirewalldField->Edit->text()));
    EXPECT_EQ(Utf8(dialog.FirewalldCopyButton->Caption()), "Copied");

    // What is not an address is refused in the status, and nothing starts.
    for (const char* typed : {"", "bo/gus", "127.0.0.1:0", "::1"}) {
        dialog.AddressField->Edit->setText(QString::fromUtf8(typed));
        dialog.AddressField->Edit->setFocus();
        Key(dialog.AddressField->Edit, Qt::Key_Return);
        EXPECT_TRUE(Status(dialog).starts_with("Give the other computer's address")) << typed;
        EXPECT_TRUE(dialog.StatusText->Warn());
        EXPECT_FALSE(dialog.Linker().Linking()) << typed;
    }

    // Enter in the field connects; then as from the list: code, Link there, Confirm.
    const std::string address = "127.0.0.1:" + std::to_string(PortB());
    dialog.AddressField->Edit->setText(QString::fromStdString(address));
    Key(dialog.AddressField->Edit, Qt::Key_Return);
    EXPECT_EQ(Status(dialog), "Connecting to " + address + "...");
    EXPECT_FALSE(dialog.ConnectButton->isEnabled());
    ASSERT_TRUE(Until([&] { return !B.Form->LinkPrompt.isNull(); }));
    auto* prompt = dynamic_cast<TLinkPromptForm*>(B.Form->LinkPrompt.data());
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->CodeText->Caption(), dialog.CodeText->Caption());
    prompt->LinkButton->Press();
    ASSERT_TRUE(Until([&] { return dialog.LinkButton->isEnabled(); }));
    dialog.LinkButton->Press();
    ASSERT_TRUE(Until([&] { return dialog.Result.Ok; }));
    TPhone linked;
    ASSERT_TRUE(A.Form->Controller().Store().FindPhone(dialog.Result.LinkedId, linked));
    EXPECT_EQ(linked.host, "127.0.0.1");
    EXPECT_EQ(linked.port, PortB());
    EXPECT_TRUE(linked.isComputer);
}

} // namespace
} // namespace Ls::Test
