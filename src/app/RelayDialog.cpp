#include "app/RelayDialog.h"

#include "platform/RelayTarget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

struct TPreset {
    int Width, Height, VideoKbps;
};
constexpr TPreset kPresets[] = {{320, 240, 500}, {640, 480, 1500}, {1280, 720, 3000}};

QString PresetText(int width, int height, int kbps) {
    return QString("%1 × %2, %3 kbit/s").arg(width).arg(height).arg(kbps);
}

} // namespace

TRelayDialog::TRelayDialog(const TRelayChoice& choice, QWidget* parent)
    : QDialog(parent), choice_(choice) {
    setWindowTitle("relay");
    ed_url = new QLineEdit(QString::fromStdString(choice.Settings.Url), this);
    ed_url->setEchoMode(QLineEdit::Password);
    ed_url->setPlaceholderText("rtmp://host/app/key or icecast://source:password@host:port/mount");
    ed_url->setMinimumWidth(360);
    cb_showurl = new QCheckBox("show", this);
    connect(cb_showurl, &QCheckBox::toggled, this, [this](bool shown) {
        ed_url->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    cb_enabled = new QCheckBox("relay every broadcast to this server", this);
    cb_enabled->setChecked(choice.Enabled);
    cb_quality = new QComboBox(this);
    const TRelaySettings& s = choice.Settings;
    int current = -1;
    for (const TPreset& p : kPresets) {
        if (p.Width == s.Width && p.Height == s.Height && p.VideoKbps == s.VideoKbps)
            current = cb_quality->count();
        cb_quality->addItem(PresetText(p.Width, p.Height, p.VideoKbps),
                            QList<QVariant>{p.Width, p.Height, p.VideoKbps});
    }
    if (current < 0) { // set in the file by hand: kept as it is
        current = cb_quality->count();
        cb_quality->addItem(PresetText(s.Width, s.Height, s.VideoKbps),
                            QList<QVariant>{s.Width, s.Height, s.VideoKbps});
    }
    cb_quality->setCurrentIndex(current);
    lb_error = new QLabel(this);
    lb_error->setStyleSheet("color: #c00000");
    lb_error->setWordWrap(true);
    lb_error->hide();

    auto* url = new QHBoxLayout;
    url->addWidget(ed_url, 1);
    url->addWidget(cb_showurl);
    auto* form = new QFormLayout;
    form->addRow("server", url);
    form->addRow("", cb_enabled);
    form->addRow("quality", cb_quality);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TRelayDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TRelayDialog::reject);
    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(lb_error);
    top->addWidget(buttons);
}

TRelayChoice TRelayDialog::Choice() const {
    TRelayChoice c = choice_;
    c.Settings.Url = ed_url->text().trimmed().toStdString();
    c.Enabled = cb_enabled->isChecked();
    const QList<QVariant> preset = cb_quality->currentData().toList();
    if (preset.size() == 3) {
        c.Settings.Width = preset[0].toInt();
        c.Settings.Height = preset[1].toInt();
        c.Settings.VideoKbps = preset[2].toInt();
    }
    return c;
}

void TRelayDialog::accept() {
    const TRelayChoice c = Choice();
    std::string error;
    // An empty address is fine while the relay is off: nothing to check.
    if ((c.Enabled || !c.Settings.Url.empty()) && !ParseRelayUrl(c.Settings.Url, error)) {
        lb_error->setText(QString::fromStdString(error));
        lb_error->show();
        return;
    }
    QDialog::accept();
}
