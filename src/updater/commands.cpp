#include "updater/commands.hpp"

#include <algorithm>
#include <iostream>
#include <limits>

#include "framework/command_args.hpp"
#include "framework/resources.hpp"
#include "platform/updater/http.hpp"

namespace quarvel::updater {

namespace pu = platform::updater;

namespace {

struct Configured {
  pu::Settings settings;
};

// Longer limits are cut to this (about 24 days), which every clock here can hold.
constexpr std::uint64_t kLongestLimitMs = std::numeric_limits<std::int32_t>::max();

std::chrono::milliseconds read_limit(const Args& args) {
  auto limit = args.optional("timeout", [](const json& v) {
    auto ms = shape::unsigned_integer(v);
    if (ms == 0) throw ShapeError("invalid value: integer `0`, expected a positive number of milliseconds");
    return std::min(ms, kLongestLimitMs);
  });
  return limit ? std::chrono::milliseconds(*limit) : pu::kCheckLimit;
}

json handle(std::uint32_t rid, const pu::Settings& settings, const pu::Offer& offer) {
  return {{"rid", rid},
          {"currentVersion", settings.running_version},
          {"version", offer.version},
          {"date", offer.date ? json(*offer.date) : json()},
          {"body", offer.notes ? json(*offer.notes) : json()},
          {"rawJson", offer.raw}};
}

}  // namespace

void configure(App& app, pu::Settings settings) {
  app.manage(std::make_shared<Configured>(Configured{std::move(settings)}));
}

void install(App& app) {
  // A check still waiting for its server must not hold the exit up.
  app.add_run_event_hook([](RunEvent event) {
    if (event == RunEvent::Exit) pu::stop_transfers();
    return false;
  });
}

void register_commands(CommandTable& table) {
  table.add({"plugin:updater|check", Executor::Task, [](const Args& args, App& app) -> json {
               auto limit = read_limit(args);
               const auto& settings = app.state<Configured>().settings;
               std::optional<pu::Offer> offer;
               try {
                 offer = pu::check(settings, limit);
               } catch (const pu::UpdateError& e) {
                 throw PlainRejection(e.what());
               }
               if (!offer) return nullptr;
               auto kept = std::make_shared<pu::Offer>(std::move(*offer));
               auto rid = app.state<resources::Resources>().add(kept);
               return handle(rid, settings, *kept);
             }});

  // `onEvent` names the event on which the progress reaches the page.
  table.add({"plugin:updater|download_and_install", Executor::Task, [](const Args& args, App& app) -> json {
               auto rid = resources::read_rid(args);
               auto channel = args.string("onEvent");
               auto offer = app.state<resources::Resources>().get<pu::Offer>(rid);
               if (!offer) throw PlainRejection("No update with resource id " + std::to_string(rid));
               auto progress = [&app, &channel](const json& event) {
                 try {
                   app.emit(channel, event);
                 } catch (const std::exception& e) {
                   std::cerr << "Cannot report the update's progress: " << e.what() << "\n";
                 }
               };
               try {
                 pu::download_and_install(app.state<Configured>().settings, *offer, progress);
               } catch (const pu::UpdateError& e) {
                 throw PlainRejection(e.what());
               }
               return nullptr;
             }});

  // Ends the process and starts the installed executable; never answers.
  table.add({"plugin:process|restart", Executor::Main, [](const Args&, App& app) -> json {
               app.host().request_restart();
               return no_answer();
             }});
}

}  // namespace quarvel::updater
