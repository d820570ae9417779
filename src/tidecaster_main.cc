#include "tidecaster_main.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "admin/admin_servlet.h"
#include "core/clock.h"
#include "core/command_line.h"
#include "core/config_directory.h"
#include "core/config_store.h"
#include "core/console.h"
#include "core/error.h"
#include "core/signal_hook.h"
#include "net/http_client.h"
#include "net/host_port.h"
#include "net/http_server.h"
#include "net/ip_address.h"
#include "poller/feed_poller.h"
#include "poller/feed_reader.h"

namespace tidecaster::TidecasterMain {
namespace {

// The admin handler and the server that calls it, which live and die together.
struct AdminServer {
  std::unique_ptr<AdminServlet> servlet;
  std::unique_ptr<HttpServer> server;
};

std::mutex shutdownMutex;

struct ResolvedAddress {
  std::string text;  // numeric: dotted decimal, or IPv6 in full form
  bool loopback = false;
};

std::string fullIpv6(const in6_addr& address) {
  char text[40];
  std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x:%x:%x", address.s6_addr[0] << 8 | address.s6_addr[1],
                address.s6_addr[2] << 8 | address.s6_addr[3], address.s6_addr[4] << 8 | address.s6_addr[5],
                address.s6_addr[6] << 8 | address.s6_addr[7], address.s6_addr[8] << 8 | address.s6_addr[9],
                address.s6_addr[10] << 8 | address.s6_addr[11], address.s6_addr[12] << 8 | address.s6_addr[13],
                address.s6_addr[14] << 8 | address.s6_addr[15]);
  return text;
}

// A numeric address is taken as it is; a name is looked up, preferring its
// first IPv4 answer; the empty text is the loopback address.
ResolvedAddress resolveBindAddress(const std::string& bindAddress) {
  if (bindAddress.empty()) return {"127.0.0.1", true};
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answers = nullptr;
  int status = getaddrinfo(bindAddress.c_str(), nullptr, &hints, &answers);
  if (status != 0) throw IoError("Cannot resolve bind address " + bindAddress + ": " + gai_strerror(status));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(answers, &freeaddrinfo);
  const addrinfo* chosen = answers;
  for (const addrinfo* a = answers; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
  }
  if (chosen->ai_family == AF_INET) {
    in_addr address = reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address, text, sizeof text);
    return {text, isLoopback(*ipAddressOf(chosen->ai_addr))};
  }
  if (chosen->ai_family == AF_INET6) {
    in6_addr address = reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr;
    // "::ffff:127.0.0.1" is loopback too, as for the Host guard.
    return {fullIpv6(address), isLoopback(*ipAddressOf(chosen->ai_addr))};
  }
  throw IoError("Cannot resolve bind address " + bindAddress);
}

// C++ has no stack traces: the failure's type and message, then its causes.
void printTrace(const std::exception& failure, const std::string& prefix) {
  auto* error = dynamic_cast<const Error*>(&failure);
  console::err(prefix + (error ? error->typeName() : "std::exception") + ": " + messageOrNull(failure));
  try {
    std::rethrow_if_nested(failure);
  } catch (const std::exception& cause) {
    printTrace(cause, "Caused by: ");
  } catch (...) {
  }
}

void printFailure(const std::exception& failure) {
  console::err("Unable to run Tidecaster: " + messageOrNull(failure));
  printTrace(failure, "    ");
}

// Overwrites the password wherever it stands in argv, so that it does not
// stay visible in the process list.
void scrubPassword(int argc, char** argv, const std::string& password) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    std::size_t equals = arg.find('=');
    if (arg == password) {
      std::memset(argv[i], '*', arg.size());
    } else if (arg.starts_with("--") && equals != std::string_view::npos && arg.substr(equals + 1) == password) {
      std::memset(argv[i] + equals + 1, '*', arg.size() - equals - 1);
    }
  }
}

AdminServer createServer(const std::string& bindAddress, const std::string& host, int port, ConfigStore& store,
                         FeedPoller& poller, const std::optional<std::string>& password) {
  AdminServer admin;
  admin.servlet = std::make_unique<AdminServlet>(store, poller, password, bindAddress);
  admin.server = std::make_unique<HttpServer>(host, port, *admin.servlet);
  return admin;
}

void stop(HttpServer& server, FeedPoller& poller) {
  std::lock_guard lock(shutdownMutex);
  try {
    server.stop();
  } catch (const std::exception& e) {
    console::err("HTTP server shutdown failed: " + messageOrNull(e));
  }
  try {
    poller.close();
  } catch (const std::exception& e) {
    console::err("Poller shutdown failed: " + messageOrNull(e));
  }
}

// Steps from the bind check on; returns when the server has stopped.
void run(const Arguments& arguments) {
  ResolvedAddress address = resolveBindAddress(arguments.bindAddress);
  if (!address.loopback && !arguments.password) {
    throw ArgumentError("A password is required when listening outside localhost");
  }
  std::filesystem::path directory = std::filesystem::absolute(*arguments.configDirectory);
  // Before anything there is read or written, and held until the end: two
  // services on one directory would deliver every entry twice, overwrite each
  // other's files and delete each other's temporary files at start.
  FileDescriptor directoryLock = lockConfigDirectory(directory);
  if (arguments.defaultDirectory) migrateDefaultConfig(directory);
  ConfigStore store(directory / "tidecaster.json");
  FeedPoller poller(store, systemClock());
  std::exception_ptr failure;
  try {
    AdminServer admin =
        createServer(arguments.bindAddress, address.text, arguments.port, store, poller, arguments.password);
    SignalHook::registerHook([&] { stop(*admin.server, poller); });
    try {
      admin.server->start();
      poller.start();
      // The address as typed, with an IPv6 literal in brackets as a URL needs.
      console::out("Tidecaster admin: http://" + formatHostPort(arguments.bindAddress, arguments.port) + "/");
      console::out("Configuration directory: " + directory.lexically_normal().string());
      if (!arguments.password) {
        console::out("Local admin access is not password protected; use --password to protect it.");
      }
      admin.server->wait();
    } catch (...) {
      failure = std::current_exception();
    }
    admin.server->stop();
    if (!SignalHook::unregisterHook()) {
      // A termination signal is being handled: its hook ends the process.
      SignalHook::awaitHookExit();
    }
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  poller.close();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

int main(int argc, char** argv) {
  // Library set-up that must happen on the main thread before any other thread.
  HttpClient::globalInit();
  FeedReader::initialize();
  SignalHook::install();
  std::vector<std::string> args(argv + 1, argv + argc);
  Arguments arguments;
  try {
    arguments = parseArguments(args);
  } catch (const CommandLineError& e) {
    console::err(messageOrNull(e));
    showHelp(options());
    return 2;
  } catch (const std::exception& e) {
    printFailure(e);
    return 1;
  }
  if (arguments.password) scrubPassword(argc, argv, *arguments.password);
  if (arguments.help) {
    showHelp(options());
    return 0;
  }
  try {
    run(arguments);
  } catch (const std::exception& e) {
    printFailure(e);
    return 1;
  }
  return 0;
}

}  // namespace tidecaster::TidecasterMain
