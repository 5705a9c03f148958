// Texts that come from the daemon (model ids, versions) reach the tray's
// tooltip and notifications; they must show as the plain text they are.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHelpEvent>
#include <QProcess>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

#include "desktop/services/desktop_services.h"
#include "desktop/support.h"
#include "desktop/tray_icon.h"

namespace corvane::desktop {
namespace {

// Mixes a tag, an img element, a bare ampersand and an already escaped entity. Reading it as
// markup, or escaping it twice, would change what is shown.
const std::string kMarkup = "Corvane <b>0.9</b> · load <img src=x> & co &lt;3";

TEST(PlainText, TheTrayTooltipIsShownAsWritten) {
  TrayIcon tray;
  // create returns an empty string on success, or an error text otherwise.
  ASSERT_EQ(tray.create(), "");
  tray.set_tooltip(kMarkup);
  EXPECT_EQ(tray.tooltip().toStdString(), kMarkup);  // what a status-notifier host reads

  // The XEmbed tray widget Qt draws when no status-notifier host runs.
  QWidget xembed;
  // Gives a plain widget the object name of Qt's tray widget. The checks below expect this name to
  // get escaped tooltip handling, while the unnamed widget further down gets Qt's own.
  xembed.setObjectName(QStringLiteral("QSystemTrayIconSys"));
  xembed.setToolTip(QString::fromStdString(kMarkup));
  xembed.resize(22, 22);
  xembed.show();
  // The help event carries the local point and its global position and is sent directly, so no
  // real mouse hover is needed.
  QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), xembed.mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(&xembed, &help);
  ASSERT_TRUE(test::spin_until([] { return QToolTip::isVisible(); }));
  QTextDocument shown;
  // Parsing the shown tooltip as HTML gives back kMarkup only if every markup character was
  // escaped.
  shown.setHtml(QToolTip::text());
  EXPECT_EQ(shown.toPlainText().toStdString(), kMarkup);
  EXPECT_TRUE(Qt::mightBeRichText(QToolTip::text()));  // so Qt takes it as the escaped text it is
  QToolTip::hideText();

  // Other widgets' tooltips are left to Qt.
  QWidget other;
  other.setToolTip(QStringLiteral("<b>bold</b>"));
  other.show();
  QHelpEvent other_help(QEvent::ToolTip, QPoint(1, 1), other.mapToGlobal(QPoint(1, 1)));
  QApplication::sendEvent(&other, &other_help);
  ASSERT_TRUE(test::spin_until([] { return QToolTip::isVisible(); }));
  // A tooltip on a widget without that object name reaches QToolTip unchanged.
  EXPECT_EQ(QToolTip::text(), QStringLiteral("<b>bold</b>"));
  QToolTip::hideText();
}

// A notification server on a private bus that records what it is sent.
class FakeNotifications : public QDBusVirtualObject {
 public:
  // What GetCapabilities replies with; each case sets it before a fresh service asks.
  QStringList capabilities;
  QStringList summaries, bodies;

  QString introspect(const QString&) const override { return {}; }
  // Handles only GetCapabilities and an eight-argument Notify. In that call arguments 3 and 4 are
  // the summary and the body. Any other message returns false and is left unhandled.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() == QLatin1String("GetCapabilities")) {
      return connection.send(message.createReply(QVariant(capabilities)));
    }
    if (message.member() == QLatin1String("Notify") && message.arguments().size() == 8) {
      summaries << message.arguments().at(3).toString();
      bodies << message.arguments().at(4).toString();
      // The reply id is the count of bodies recorded, so ids start at 1 and differ per call.
      return connection.send(message.createReply(QVariant(static_cast<uint>(bodies.size()))));
    }
    return false;
  }
};

// Runs a private dbus-daemon so the test never touches the user's session bus. --print-address=1
// writes the address to stdout, and ok() stays false if the daemon does not start or print in
// time.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
    if (daemon_.waitForStarted(test::kHangGuardMs) && test::spin_until([&] { return daemon_.canReadLine(); })) {
      address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
  }
  ~PrivateBus() {
    // The named connections are dropped before the daemon is killed. The names match those passed
    // to connect.
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("app-client"));
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  bool ok() const { return !address_.isEmpty(); }
  QDBusConnection connect(const QString& name) { return QDBusConnection::connectToBus(address_, name); }

 private:
  QProcess daemon_;
  QString address_;
};

TEST(PlainText, NotificationBodiesAreEscapedForServersThatReadMarkup) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  FakeNotifications server;
  QDBusConnection server_conn = bus.connect(QStringLiteral("fake-server"));
  // Registering the path and the well-known name on the server connection routes the client's
  // Notify calls to FakeNotifications.
  ASSERT_TRUE(server_conn.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &server));
  ASSERT_TRUE(server_conn.registerService(QStringLiteral("org.freedesktop.Notifications")));
  const QDBusConnection client = bus.connect(QStringLiteral("app-client"));

  const struct {
    QStringList capabilities;
    QString body;
  } cases[] = {
      {{QStringLiteral("body"), QStringLiteral("body-markup")},
       QStringLiteral("model &lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=&quot;y&quot;&gt;")},
      {{QStringLiteral("body")}, QStringLiteral("model <b>x</b> & <a href=\"y\">")},
  };
  for (const auto& c : cases) {
    server.capabilities = c.capabilities;
    server.bodies.clear();
    NotificationService notifications(client);  // learns the capabilities afresh
    test::Replies r;
    // Two calls per case check that the second, made after the capabilities are known, is treated
    // the same as the first.
    for (int i = 0; i < 2; ++i) {
      notifications.call("notify",
                         {{"options", {{"title", "Couldn't load <b>x</b>"}, {"body", "model <b>x</b> & <a href=\"y\">"}}}},
                         r.make());
    }
    ASSERT_TRUE(test::spin_until([&] { return server.bodies.size() == 2; }));
    EXPECT_EQ(server.bodies, QStringList({c.body, c.body}));
    EXPECT_EQ(server.summaries.last(), QStringLiteral("Couldn't load <b>x</b>"));  // summaries are plain by definition
  }
}

}  // namespace
}  // namespace corvane::desktop
