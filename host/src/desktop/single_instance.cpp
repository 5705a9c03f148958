#include "desktop/single_instance.h"

#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace corvane::desktop {

SingleInstance::SingleInstance(std::string dir, std::string name, QObject* parent)
    : QObject(parent), lock_path_(dir + "/" + name + ".lock"), socket_path_(dir + "/" + name + ".sock") {}

SingleInstance::~SingleInstance() { release(); }

SingleInstance::Role SingleInstance::acquire(const app::Handover& handover) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(lock_path_).parent_path(), ec);
  lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ >= 0 && ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    // First instance: a socket file left by a crashed run is stale.
    QLocalServer::removeServer(QString::fromStdString(socket_path_));
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(QString::fromStdString(socket_path_))) {
      delete server_;
      server_ = nullptr;
      return Role::Ordinary;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept_connections);
    return Role::First;
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
  // Another instance holds the lock; it may still be starting, so retry briefly.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (send_to_running(handover)) return Role::HandedOver;
    QThread::msleep(100);
  }
  return Role::Ordinary;
}

bool SingleInstance::send_to_running(const app::Handover& handover) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socket_path_));
  if (!socket.waitForConnected(500)) return false;
  const std::string line = app::encode_handover(handover);
  socket.write(line.data(), static_cast<qint64>(line.size()));
  if (!socket.waitForBytesWritten(2000)) return false;
  // The running instance answers one byte once it has taken the message.
  if (!socket.waitForReadyRead(5000)) return false;
  return socket.read(1) == "1";
}

void SingleInstance::accept_connections() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > (1 << 20)) socket->abort();
        return;
      }
      const QByteArray line = socket->readLine();
      socket->write("1");
      socket->flush();
      socket->disconnectFromServer();
      if (auto h = app::decode_handover(std::string_view(line.constData(), line.size()))) {
        if (on_second_instance) on_second_instance(*h);
      }
    });
  }
}

void SingleInstance::release() {
  if (server_ != nullptr) {
    server_->close();
    delete server_;
    server_ = nullptr;
    QLocalServer::removeServer(QString::fromStdString(socket_path_));
  }
  if (lock_fd_ >= 0) {
    ::flock(lock_fd_, LOCK_UN);
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace corvane::desktop
