#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the ordinary build,
# the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the threaded parts (engine, job queue, activity log, plug-in registry,
# instance, batch writes, the main window's server, event queue and streams,
# periodic tasks, desktop notifications) under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/check-format.sh

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build && ctest --output-on-failure -j2)

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVELMORANT_SANITIZE=ON -DVELMORANT_BENCH=OFF \
  -DVELMORANT_BROWSER_TESTS=OFF
(cd build-asan && ctest --output-on-failure -j2)

scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORANT_TSAN=ON -DVELMORANT_BENCH=OFF \
  -DVELMORANT_BROWSER_TESTS=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/tests/velmorant_tests \
  --gtest_filter='Health*:Outbox*:Watchdog*:Engine*:StatusJournal*:JobQueue*:ActivityLog*:PluginRegistry*:Instance*:DiskBatch*:WebUi*:Security*:ConnectionGuard*:UiEvents*:EventStream*:PeriodicTasks*:DesktopNotify*:History*:ListPage*:RunBoard*:Api*:Feed*'
