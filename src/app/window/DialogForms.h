#pragma once
// The dialog windows behind Dialogs.h: the link prompt, the add-computer and
// the add-phone windows. Each is drawn with the toolkit on the card colour at
// a fixed client size (96-dpi pixels, scaled); Escape cancels and Enter
// presses the primary button wherever the focus is, except on a button,
// which takes Enter itself. Peer text reaches them only through the
// toolkit's painted texts, which never read markup.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QDialog>

#include "app/control/LsFolderLoad.h"
#include "app/control/LsLinkJobs.h"
#include "app/control/LsPromptBroker.h"
#include "app/window/Dialogs.h"
#include "app/window/LsUiQueue.h"
#include "ui/LsLists.h"
#include "ui/LsWidgets.h"

namespace Ls {

class TAppController;

class TDialogForm : public QDialog {
public:
    TDialogForm(QWidget* owner, const QString& caption, int width, int height);

    [[nodiscard]] int S(double x) const;
    // Client size in 96-dpi pixels.
    void SetClientSize(int width, int height);
    // Places a button by its right edge (96-dpi), at its preferred width
    // unless width is given (device pixels).
    void PlaceRight(Ui::TUiButton* button, int right, int top, int height, int width = 0);

    // Focuses a control with its focus ring showing (the safe choice of a
    // question, the first field of a form).
    void FocusDefault(QWidget* control);

    // Pressed by Enter when enabled.
    Ui::TUiButton* Primary = nullptr;
    // Escape, the close box or the Cancel button: before the window closes.
    std::function<void()> OnCancel;

    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// A computer's link request or a phone's passcode reset, answered once.
class TLinkPromptForm : public TDialogForm {
public:
    explicit TLinkPromptForm(QWidget* owner);
    ~TLinkPromptForm() override;

    Ui::TUiText* TitleText;
    Ui::TUiText* MessageText;
    Ui::TUiText* CodeText;
    Ui::TUiButton* LinkButton;
    Ui::TUiButton* CancelButton;
    bool Answered = false;
    std::function<void(bool)> OnAnswer;

    void Ask(const QString& title, const QString& code);
    void AskReset(const QString& title, const QString& code, bool folder);
    // The first call counts; the window closes.
    void Answer(bool yes);

private:
    // Sizes the message to its whole lines and places what follows it.
    void Arrange();
    void Once(bool yes);
};

class TAddComputerForm : public TDialogForm {
public:
    TAddComputerForm(QWidget* owner, TAppController& controller);
    ~TAddComputerForm() override;

    Ui::TUiText* TitleText;
    Ui::TUiText* InfoText;
    Ui::TUiPanel* ListPanel;
    Ui::TUiDeviceList* ComputerList;
    Ui::TUiText* CodeText;
    Ui::TUiText* StatusText;
    Ui::TUiButton* LinkButton;
    Ui::TUiButton* CancelButton;
    // Linking by address, for when the other computer is not listed (no
    // DNS-SD here or there, another subnet, a firewall): its address, this
    // computer's own, and the ports to open with the commands for the
    // common firewalls, each ready to copy.
    Ui::TUiText* AddressText;
    Ui::TUiField* AddressField;
    Ui::TUiButton* ConnectButton;
    Ui::TUiText* OwnText;
    Ui::TUiText* FirewallText;
    Ui::TUiField* UfwField;
    Ui::TUiButton* UfwCopyButton;
    Ui::TUiField* FirewalldField;
    Ui::TUiButton* FirewalldCopyButton;

    std::vector<TFoundComputer> Computers;
    TLinkResult Result;
    // False: the list is not fed by browsing (tests give it computers).
    bool Browsing = true;
    // This computer's addresses (tests give their own); empty: the system's.
    std::function<std::vector<std::string>()> OwnAddresses;

    // Starts browsing; called once the window shows.
    void Begin();
    void Found(const std::vector<TFoundComputer>& list);
    void StartLink();
    // Links the computer at the address typed, as /addcomputer=HOST[:PORT].
    void StartAddressLink();
    void Confirm();
    void SetStatus(const QString& text, bool warn);
    [[nodiscard]] TComputerLinker& Linker() { return *FLinker; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildAddressPart();
    void ShowOwnAddress();
    void Step(const TComputerLinkStep& step);

    TAppController& FController;
    TUiQueue FQueue;
    std::unique_ptr<TComputerLinker> FLinker;
    TFoundComputer FTarget;
    bool FBegun = false;
};

class TAddPhoneForm : public TDialogForm {
public:
    TAddPhoneForm(QWidget* owner, TAppController& controller, std::string testLinkFile);
    ~TAddPhoneForm() override;

    Ui::TUiText* TitleText;
    Ui::TUiSteps* StepList;
    Ui::TUiQr* QrView;
    Ui::TUiStatus* StatusLine;
    Ui::TUiButton* CancelButton;

    std::string Address; // what the QR code holds
    TLinkResult Result;

    void Begin();
    void SetStatus(const QString& text, bool warn);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Step(const TPhoneLinkStep& step);

    TAppController& FController;
    std::string FTestLinkFile;
    TUiQueue FQueue;
    std::unique_ptr<TPhoneLinker> FLinker;
    bool FBegun = false;
};

// A folder pair with the selected device: its folders as a tree loaded
// level by level, a folder on this computer typed or picked. The checks
// against the stored pairs are the controller's (AddPair).
class TAddPairForm : public TDialogForm {
public:
    TAddPairForm(QWidget* owner, TAppController& controller, std::string deviceId);
    ~TAddPairForm() override;

    Ui::TUiText* TitleText;
    Ui::TUiText* InfoText;
    Ui::TUiText* PhoneText;
    Ui::TUiPanel* TreePanel;
    Ui::TUiTree* FolderTree;
    Ui::TUiText* LocalText;
    Ui::TUiField* LocalField;
    Ui::TUiButton* BrowseButton;
    Ui::TUiText* HintText;
    Ui::TUiButton* AddButton;
    Ui::TUiButton* CancelButton;

    TPhone Device;
    bool HasDevice = false;
    std::vector<TDeviceFolder> Folders;
    int Generation = 0;
    bool Added = false;
    // Test seam: the folder picker; returns the chosen folder or empty.
    std::function<QString()> PickFolder;

    void Begin();
    void LoadFolders();
    void Waiting(const std::string& error);
    void Fill(const std::vector<TDeviceFolder>& folders, const std::string& error);
    void LoadChildren(int node);
    void ChildrenLoaded(const std::string& path, const std::vector<TDeviceFolder>& folders,
                        const std::string& error);
    [[nodiscard]] std::string FolderTitle(int node) const;
    void Browse();
    void Add();
    void SetHint(const QString& text, bool warn);
    void ResetHint();

protected:
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] Ui::TUiTree::TNode Node(int index) const;
    [[nodiscard]] QString DeviceTitle() const;

    TAppController& FController;
    std::string FDeviceId;
    TUiQueue FQueue;
    std::shared_ptr<TDialogWork> FWork = std::make_shared<TDialogWork>();
    std::vector<std::thread> FJobs;
    bool FBegun = false;
};

} // namespace Ls
