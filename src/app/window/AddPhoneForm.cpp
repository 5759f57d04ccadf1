// The add-phone window: the pairing address as a QR code, the steps on the
// phone, and the status of the job (TPhoneLinker) that looks for the phone
// that scanned it. A new secret is drawn each time the window opens; closing
// it stops the job at once.

#include <QShowEvent>
#include <QTimer>

#include "app/control/LsController.h"
#include "app/window/DialogForms.h"

namespace Ls {

using namespace Ls::Ui;

TAddPhoneForm::TAddPhoneForm(QWidget* owner, TAppController& controller, std::string testLinkFile)
    : TDialogForm(owner, QStringLiteral("Add iPhone"), 480, 543), FController(controller),
      FTestLinkFile(std::move(testLinkFile)), FQueue(this) {
    setObjectName(QStringLiteral("AddPhoneForm"));
    TitleText = new TUiText(this, QStringLiteral("Link your iPhone"));
    TitleText->setGeometry(S(24), S(8), S(432), S(28));
    TitleText->SetSize(22);
    TitleText->SetWeight(Strong);
    StepList = new TUiSteps(this);
    StepList->SetBack(BackCard);
    StepList->Steps = {QStringLiteral("Open Larkspan on the iPhone."),
                       QStringLiteral("Go to Settings \u203a Computers \u203a Add Computer."),
                       QStringLiteral("Point the iPhone at this code. The Camera app works too.")};
    StepList->SetBounds(S(24), S(52), S(432), S(88));
    QrView = new TUiQr(this);
    QrView->SetBack(BackCard);
    QrView->SetBounds(S(24), S(156), S(432), S(275));
    StatusLine = new TUiStatus(this);
    StatusLine->SetBack(BackCard);
    StatusLine->SetBounds(S(24), S(447), S(432), S(20));
    CancelButton = new TUiButton(this);
    CancelButton->SetCaption(QStringLiteral("Cancel"));
    CancelButton->SetBack(BackCard);
    CancelButton->OnClick = [this] { reject(); };
    PlaceRight(CancelButton, 456, 483, 36);
    // The only button: Enter cancels as well, nothing else is to be pressed.
    Primary = CancelButton;

    FLinker = std::make_unique<TPhoneLinker>(
        controller.Store(), FQueue.Work(), [this](const TPhoneLinkStep& step) { Step(step); },
        controller.LinkJobTiming());
    OnCancel = [this] { FLinker->Cancel(); };
}

TAddPhoneForm::~TAddPhoneForm() {
    FLinker.reset();
    FQueue.Close();
}

void TAddPhoneForm::showEvent(QShowEvent* event) {
    TDialogForm::showEvent(event);
    if (!FBegun && DialogOpened) DialogOpened(this);
    Begin();
    CancelButton->setFocus(Qt::OtherFocusReason);
}

void TAddPhoneForm::Begin() {
    if (FBegun) return;
    FBegun = true;
    FLinker->Start(FTestLinkFile);
}

void TAddPhoneForm::SetStatus(const QString& text, bool warn) {
    StatusLine->SetCaption(text);
    StatusLine->SetWarn(warn);
    StatusLine->SetIcon(warn ? IconAlert : IconRefresh);
}

void TAddPhoneForm::Step(const TPhoneLinkStep& step) {
    switch (step.Kind) {
    case TPhoneLinkStep::TKind::Address:
        Address = step.Address;
        QrView->Modules = step.Qr;
        QrView->update();
        if (step.Qr.count == 0) SetStatus(Text(PhoneQrTooLongText), true);
        break;
    case TPhoneLinkStep::TKind::Status:
        // A warning (a failed write of /testlink=, a too long address) is not
        // hidden by the waiting line that follows it.
        if (!step.Warn && StatusLine->Warn() && !StatusLine->Caption().isEmpty()) break;
        SetStatus(ShownText(step.Text), step.Warn);
        break;
    case TPhoneLinkStep::TKind::Linked:
        Result.Ok = true;
        Result.LinkedId = step.Id;
        Result.LinkedTitle = step.Title;
        QTimer::singleShot(0, this, [this] { accept(); });
        break;
    }
}

TLinkResult RunAddPhone(QWidget* owner, TAppController& controller,
                        const std::string& testLinkFile) {
    TAddPhoneForm form(owner, controller, testLinkFile);
    form.setWindowModality(Qt::WindowModal);
    form.exec();
    return form.Result;
}

} // namespace Ls
