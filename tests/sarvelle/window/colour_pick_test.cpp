// The picked colour sent to the remote peer: the window's server under a name
// of its own test with a client peer on the loopback interface that answers
// "SetMetadata" with a scripted code, or not at all; the log lines, what the
// peer receives, how each refusal is told (in remote mode a log line and a
// notice, never a box; a box only while a person is there) and the
// responses' deletion.
#include "support/window_fixture.h"

#include "../../support/ipc_peer.h"
#include "../../support/loopback_network.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"

#include "olv/core/global_storage.h"
#include "olv/ipc/ipc_v2_client.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

#include <deque>
#include <memory>
#include <vector>

namespace {

// log.all() is a list of strings, so contains() on it looks for an entry equal to this whole text.
// Any change to the logged wording, down to one letter or quote, must be made here too.
const QString sending_line =
    QStringLiteral("Dending picked color to KX. pick_kx_color_metadata: 1, kx_color_metadata: 'hair'");

// Formats the colour through QDebug as well, so the expected text follows Qt's own way of printing
// a QColor instead of a copy of it written here.
QString picked_line(const QColor& colour)
{
    QString line;
    // The temporary stream ends with this statement, so the text is complete before trimmed()
    // drops the space QDebug puts after an item.
    QDebug(&line) << "Picked color:" << colour;
    return line.trimmed();
}

// The full text with its line breaks, as the box and the notice's "Message" carry it;
// warning_line() derives the log form from it.
QString warning_text(const QString& error)
{
    return QStringLiteral("Can't set metadata variable:\n") + error +
           QStringLiteral("\n\nPlease make sure you have selected a valid color variable in the settings dialog.");
}

// The log line that stands for the box where nobody may be asked.
QString warning_line(const QString& error)
{
    // Each line break becomes one space, so the blank line before "Please" turns into two spaces:
    // "...variable: Metadata variable not found.  Please make sure...". The title in front repeats
    // part of the text, which is why "Can't set metadata" appears twice in the line.
    return QStringLiteral("Can't set metadata: ") + QString(warning_text(error)).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// Fails the test for any box that opens while it lives (and closes it).
std::unique_ptr<olv_test::modal_dialog_driver> no_box_expected()
{
    // The caller has to keep the returned driver for as long as boxes are forbidden. The click on
    // Ok after the failure ends the modal loop, so the test goes on instead of hanging in it.
    return std::make_unique<olv_test::modal_dialog_driver>(
        [](QWidget& modal) {
            ADD_FAILURE() << "unexpected box " << modal.windowTitle().toStdString();
            olv_test::click_button(QDialogButtonBox::Ok)(modal);
        },
        60000);
}

// A name whose channel port nobody listens on at the moment.
QString free_server_name()
{
    // A port is taken only if its name maps back to the same port; otherwise the server would
    // listen somewhere other than the port just found closed. After ten misses the result is a
    // null string, which go_remote() catches with isEmpty(). The port is not reserved, so
    // go_remote() also checks that the server really listens.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const quint16 port = olv_test::closed_loopback_port();
        const QString name = olv_test::ipc_name_for_port(port);
        if (port > 1025 && olv::ipc_v2::name_to_port(name) == port) {
            return name;
        }
    }
    return QString();
}

// Holds both ends of the channel: the window's server from the base fixture and a client peer
// whose handlers record what arrives. A test sets the stored settings and the scripted answers,
// picks a colour, then lets events run until the response is gone or a notice has come.
class colour_pick : public sarvelle_test::window_fixture
{
protected:
    colour_pick() : display_name_(QGuiApplication::applicationDisplayName())
    {
        // The settings are cleared here and in the destructor, so neither values stored earlier
        // nor those of this test decide whether a later pick is sent.
        window->settings.clear();
        peer.register_command(QStringLiteral("SetMetadata"), [this](QVariantMap arguments) {
            received.push_back(arguments);
            // Answers are used up from the front, and an empty queue answers 0, the code for
            // success. With {2, 0} the first command gets 2, the second 0, and a third would get 0
            // as well.
            const int answer = answers.empty() ? 0 : answers.front();
            if (!answers.empty()) {
                answers.pop_front();
            }
            return QVariant(answer);
        });
        peer.register_command(QStringLiteral("Probe"), [](QVariantMap) { return QVariant(true); });
        peer.register_void_command(
            QStringLiteral("ActionDone"), [this](QVariantMap arguments) { notices.push_back(arguments); });
    }
    ~colour_pick() override
    {
        window->settings.clear();
        QGuiApplication::setApplicationDisplayName(display_name_);
        // The flag is kept outside the window and would outlast it, leaving the next test in
        // remote mode from its start.
        olv::global_bool::erase("in_remote_mode");
    }

    // Remote mode under a fresh name with the peer connected.
    void go_remote()
    {
        const QString name = free_server_name();
        ASSERT_FALSE(name.isEmpty());
        testing::internal::CaptureStdout();
        window->enable_remote_mode(name);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(window->ipc_server.is_listening());
        testing::internal::CaptureStdout();
        // The result is kept until the capture has ended. An ASSERT that left the function earlier
        // would leave stdout captured, and GoogleTest allows one stdout capture at a time.
        const bool started = window->start_remote_queue();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started);
        ASSERT_TRUE(olv_test::connect_ipc_peer(peer, name, window->ipc_server));
    }

    void want_sending(const QVariant& pick, const QString& code)
    {
        // An invalid variant leaves the key unstored, which is a different case from storing
        // false.
        if (pick.isValid()) {
            window->settings.setValue(QStringLiteral("pick_kx_color_metadata"), pick);
        }
        window->settings.setValue(QStringLiteral("kx_color_metadata"), code);
    }

    // The "SetMetadata" commands the window's server still holds (the
    // notices it sends are not among them).
    std::vector<olv::ipc_v2_response*> pending() const
    {
        // Finds the commands as child objects of the server, so it relies on responses being
        // parented to it. The raw pointers hold only until events are processed, because a handled
        // response is deleted; tests that wait wrap them in QPointer first.
        std::vector<olv::ipc_v2_response*> sent;
        for (olv::ipc_v2_response* response : window->ipc_server.findChildren<olv::ipc_v2_response*>()) {
            if (response->get_command() == QStringLiteral("SetMetadata")) {
                sent.push_back(response);
            }
        }
        return sent;
    }

    // A command the window's server sends after the pick: once its answer is
    // back, the peer has run everything sent before it.
    void probe()
    {
        QPointer<olv::ipc_v2_response> response =
            window->ipc_server.call_async(QStringLiteral("Probe"), QVariantMap());
        EXPECT_TRUE(response->await(10000));
        // No handler is connected to this response, so it is deleted here. Had it gone already,
        // the QPointer would be null and the delete would do nothing.
        delete response.data();
    }

    olv::ipc_v2_client peer;
    std::deque<int> answers;
    std::vector<QVariantMap> received;
    // The "ActionDone" notices the peer got.
    std::vector<QVariantMap> notices;
    olv_test::message_recorder log;

    // Waits for count notices (the window sends them after the answer).
    bool notices_arrived(std::size_t count)
    {
        // Accepts more than count, so a surplus notice does not show here; a test that needs an
        // exact number calls probe() and then checks the size.
        return olv_test::process_events_until([&] { return notices.size() >= count; }, 30000);
    }

private:
    QString display_name_;
};

TEST_F(colour_pick, outside_remote_mode_nothing_is_sent)
{
    // The server listens and the peer is connected although remote mode is off, so a command sent
    // by mistake would really reach the peer.
    const QString name = olv_test::start_ipc_server(window->ipc_server, false);
    ASSERT_FALSE(name.isEmpty());
    ASSERT_TRUE(olv_test::connect_ipc_peer(peer, name, window->ipc_server));
    want_sending(true, QStringLiteral("hair"));

    const QColor colour(255, 0, 0);
    window->on_color_picked(colour);
    EXPECT_TRUE(pending().empty());
    // An empty pending() shows just that the server holds no command. The answered probe also
    // proves that none was on its way to the peer.
    probe();
    EXPECT_TRUE(received.empty());
    const QStringList lines = log.all();
    EXPECT_TRUE(lines.contains(picked_line(colour))) << picked_line(colour).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "Not sending picked color to KX. in_remote_mode: 0, pick_kx_color_metadata: 1, kx_color_metadata: 'hair'")));
    EXPECT_FALSE(log.contains(QStringLiteral("Dending")));
}

TEST_F(colour_pick, in_remote_mode_nothing_is_sent_unless_asked_for_with_a_field)
{
    go_remote();
    struct row
    {
        const char* name;
        QVariant pick; // invalid: not stored
        const char* code;
        const char* line;
    };
    // Remote mode is on throughout, and each row withholds one other condition: the field code or
    // the wish to send. The last row shows that a setting not stored counts as 0, and its two
    // bytes c3 a9 must come out of the log as one character.
    const std::vector<row> rows = {
        {"empty field code", true, "",
            "Not sending picked color to KX. in_remote_mode: 1, pick_kx_color_metadata: 1, kx_color_metadata: ''"},
        {"sending off", false, "hair",
            "Not sending picked color to KX. in_remote_mode: 1, pick_kx_color_metadata: 0, kx_color_metadata: 'hair'"},
        {"sending not stored", QVariant(), "caf\xc3\xa9",
            "Not sending picked color to KX. in_remote_mode: 1, pick_kx_color_metadata: 0, kx_color_metadata: "
            "'caf\xc3\xa9'"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        window->settings.clear();
        log.clear();
        want_sending(r.pick, QString::fromUtf8(r.code));
        window->on_color_picked(QColor(1, 2, 3));
        EXPECT_TRUE(pending().empty());
        EXPECT_TRUE(log.all().contains(QString::fromUtf8(r.line))) << log.all().join('\n').toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Dending")));
    }
    // One probe after the loop covers the picks of all rows, since received is not cleared in
    // between.
    probe();
    EXPECT_TRUE(received.empty());
}

TEST_F(colour_pick, in_remote_mode_the_peers_refusal_is_a_log_line_and_a_notice_never_a_box)
{
    go_remote();
    want_sending(true, QStringLiteral("hair"));
    struct row
    {
        int answer;
        const char* error; // empty: nothing is told
    };
    // Code 0 is success, 1 and 2 have texts of their own, and other codes, negative ones included,
    // are told with their number.
    const std::vector<row> rows = {
        {0, ""},
        {1, "Metadata variable not found."},
        {2, "Metadata variable not compatible."},
        {7, "Unknown error (7)."},
        {-5, "Unknown error (-5)."},
    };
    const std::unique_ptr<olv_test::modal_dialog_driver> box = no_box_expected();
    for (const row& r : rows) {
        SCOPED_TRACE(r.answer);
        log.clear();
        received.clear();
        notices.clear();
        answers = {r.answer};
        const QColor colour(10, 20, 30, 200);

        window->on_color_picked(colour);
        // Has to be read before any events run, since handling the answer deletes the response. A
        // size of exactly 1 also shows that the previous row left nothing behind.
        const std::vector<olv::ipc_v2_response*> sent = pending();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]->get_command(), "SetMetadata");
        QPointer<olv::ipc_v2_response> response = sent[0];
        EXPECT_TRUE(log.all().contains(sending_line));
        EXPECT_TRUE(log.all().contains(picked_line(colour)));

        // The response is deleted once the answer has been handled.
        EXPECT_TRUE(olv_test::process_events_until([&] { return response.isNull(); }, 30000));
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].size(), 2);
        EXPECT_EQ(received[0].value(QStringLiteral("Code")), QVariant(QStringLiteral("hair")));
        // The colour has an alpha of 200, so the comparison fails if transparency is lost on the
        // way to the peer.
        EXPECT_EQ(received[0].value(QStringLiteral("Value")).value<QColor>(), colour);
        if (*r.error != '\0') {
            const QString error = QString::fromLatin1(r.error);
            EXPECT_TRUE(log.all().contains(warning_line(error))) << log.all().join('\n').toStdString();
            ASSERT_TRUE(notices_arrived(1));
            EXPECT_EQ(notices[0].value(QStringLiteral("Name")), QVariant(QStringLiteral("MetadataNotSet")));
            EXPECT_EQ(notices[0].value(QStringLiteral("Message")), QVariant(warning_text(error)));
            EXPECT_EQ(notices[0].value(QStringLiteral("Error")).toInt(), r.answer);
        } else {
            // That nothing was told can be checked only after a round trip; without it a late
            // notice would be missed.
            probe();
            EXPECT_FALSE(log.contains(QStringLiteral("Can't set metadata")));
            EXPECT_TRUE(notices.empty());
        }
    }
    EXPECT_FALSE(box->acted());
}

TEST_F(colour_pick, several_picks_are_answered_and_deleted_each_on_its_own)
{
    go_remote();
    want_sending(true, QStringLiteral("hair"));
    answers = {2, 0};
    const std::unique_ptr<olv_test::modal_dialog_driver> box = no_box_expected();
    window->on_color_picked(QColor(1, 1, 1));
    window->on_color_picked(QColor(2, 2, 2));
    // Both responses are deleted while events run, so they are held as QPointers, which turn null
    // at that moment.
    std::vector<QPointer<olv::ipc_v2_response>> sent;
    for (olv::ipc_v2_response* response : pending()) {
        sent.emplace_back(response);
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(olv_test::process_events_until(
        [&] { return sent[0].isNull() && sent[1].isNull(); }, 30000));
    // The order matters: the commands must arrive as picked for the answer 2 to belong to the
    // first colour and 0 to the second.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].value(QStringLiteral("Value")).value<QColor>(), QColor(1, 1, 1));
    EXPECT_EQ(received[1].value(QStringLiteral("Value")).value<QColor>(), QColor(2, 2, 2));
    ASSERT_TRUE(notices_arrived(1));
    // A wrong second notice would have been sent before the probe, so it would be counted by now.
    probe();
    // The refused pick alone is told.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].value(QStringLiteral("Message")),
        QVariant(warning_text(QStringLiteral("Metadata variable not compatible."))));
    EXPECT_EQ(log.count(QStringLiteral("Can't set metadata: ")), 1);
    EXPECT_FALSE(box->acted());
}

TEST_F(colour_pick, a_command_ended_without_an_answer_tells_ipc_command_failed)
{
    go_remote();
    want_sending(true, QStringLiteral("hair"));
    // The peer holds the command and never answers.
    peer.pause_command_queue();
    const std::unique_ptr<olv_test::modal_dialog_driver> box = no_box_expected();
    window->on_color_picked(QColor(9, 8, 7));
    const std::vector<olv::ipc_v2_response*> sent = pending();
    ASSERT_EQ(sent.size(), 1u);
    QPointer<olv::ipc_v2_response> response = sent[0];

    // The channel's only way to end a command without an answer.
    EXPECT_FALSE(response->await(1));
    // The response must be deleted on this path too, although no answer came.
    EXPECT_TRUE(olv_test::process_events_until([&] { return response.isNull(); }, 30000));
    EXPECT_TRUE(log.all().contains(warning_line(QStringLiteral("IPC command failed."))))
        << log.all().join('\n').toStdString();
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(box->acted());
}

// A refusal answered while a person is there (the window left remote mode
// before the answer came) is the warning box over the window.
TEST_F(colour_pick, with_a_person_there_the_refusal_is_a_warning_box)
{
    const QString name = olv_test::start_ipc_server(window->ipc_server, false);
    ASSERT_FALSE(name.isEmpty());
    ASSERT_TRUE(olv_test::connect_ipc_peer(peer, name, window->ipc_server));
    answers = {1};

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    const QWidget* parent = nullptr;
    // The box's properties are copied while it is open, because it may be gone once Ok is clicked.
    // The parent is kept only to compare its address.
    olv_test::modal_dialog_driver box(
        [&](QWidget& modal) {
            if (auto* message = qobject_cast<QMessageBox*>(&modal)) {
                icon = message->icon();
                buttons = message->buttons().size();
                parent = message->parentWidget();
            }
            olv_test::click_button(QDialogButtonBox::Ok)(modal);
        },
        30000);
    // Outside remote mode on_color_picked() sends nothing, so the command is sent by hand and its
    // finished signal is wired to the window's own handler.
    QPointer<olv::ipc_v2_response> response = window->ipc_server.call_async(
        QStringLiteral("SetMetadata"), QVariantMap{{QStringLiteral("Code"), QStringLiteral("hair")},
                                           {QStringLiteral("Value"), QColor(4, 5, 6)}});
    ASSERT_FALSE(response.isNull());
    // The window is the connection's context object, so the lambda is not called once the window
    // is destroyed. Nothing in the test deletes the response; the wait below passes only if the
    // handler sees to it.
    QObject::connect(response.data(), &olv::ipc_v2_response::finished, window.get(),
        [this, response] { window->on_set_metadata_finished(response.data()); });
    EXPECT_TRUE(olv_test::process_events_until([&] { return response.isNull(); }, 30000));
    EXPECT_TRUE(box.acted());
    EXPECT_EQ(box.title(), "Can't set metadata");
    EXPECT_EQ(box.text(), warning_text(QStringLiteral("Metadata variable not found.")));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(parent, window.get());
    // Gives a notice time to arrive, so that the empty list proves the box replaced it.
    probe();
    EXPECT_TRUE(notices.empty());
}

} // namespace
