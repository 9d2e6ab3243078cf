#include <gtest/gtest.h>

#include <QTcpSocket>
#include <memory>
#include <vector>

#include "testcaster.h"
#include "testsupport.h"
#include "vyrport.h"

// A port that never sends (the correction port without a correction
// stream) does not keep the clients that have hung up.
TEST(PortServer, ClientsThatHangUpLeave) {
  vyrPortServer port;
  const int number = vyrtest::freePort();
  ASSERT_TRUE(port.listen(number));
  std::vector<std::unique_ptr<QTcpSocket>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<QTcpSocket>());
    clients.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(number));
    ASSERT_TRUE(clients.back()->waitForConnected(3000));
  }
  ASSERT_TRUE(vyrtest::waitForEvents([&] { return port.clientCount() == 20; }, 5000));
  for (int i = 0; i < 15; ++i) clients[static_cast<size_t>(i)]->disconnectFromHost();
  EXPECT_TRUE(vyrtest::waitForEvents([&] { return port.clientCount() == 5; }, 5000)) << port.clientCount();
}
