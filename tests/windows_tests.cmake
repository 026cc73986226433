# The test programs a Windows build makes and runs under Wine (mirel_test makes no others
# there). The rest need the POSIX and OpenSSL helpers of tests/support (the loopback servers,
# nginx, child processes, test certificates) and run in the Linux trees only; docs/windows.md
# lists them.
set(MIREL_WINDOWS_TESTS
  # platform
  atomic_file_test data_protection_win_test failure_test file_system_test installation_lock_test
  local_files_test private_folder_win_test process_spawn_test process_test same_file_test
  sha256_test tree_mover_test user_data_root_test
  # net
  download_test file_hash_queue_test http_client_test http_redirect_test streaming_hash_test
  url_test
  # engine
  apply_staging_test channel_limits_test chunk_index_test chunked_fetch_test chunking_test
  download_retry_test file_planning_test hex_test installation_layout_test installed_state_test
  manifest_test object_fetch_test path_index_test rebuild_pipeline_test release_freshness_test
  release_path_test repair_hashes_test streaming_readers_test support_log_test
  transfer_rate_test trust_anchors_test update_runner_test verified_release_test
  worker_pool_test
  # launcher library
  launcher_account_client_test launcher_bridge_test launcher_commands_test
  launcher_crash_reports_test launcher_errors_test launcher_events_test
  launcher_feature_slots_test launcher_game_launch_test launcher_outside_text_test
  launcher_pages_test launcher_session_store_test launcher_settings_test launcher_steam_missing_test
  launcher_steam_test
  launcher_theme_test launcher_update_test
  # publisher
  change_report_test prune_test publisher_test release_checks_test signed_pair_test
  # updater
  batched_console_test command_line_test progress_line_test
)
