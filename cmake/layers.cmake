# The folders of src/ as one stack, lowest first, and the folders below that each one may include
# (config and exec stand side by side, and so do output and run: neither includes the other).
# Each folder's library links exactly the libraries named here, and check_layers.cmake fails on an
# include outside them.
set(qel_layers util config exec files trace platform modules events install output run cli)
set(qel_layer_util_uses)
set(qel_layer_config_uses util)
set(qel_layer_exec_uses util)
set(qel_layer_files_uses util exec)
set(qel_layer_trace_uses util exec files)
set(qel_layer_platform_uses util config exec)
set(qel_layer_modules_uses util config exec files trace platform)
set(qel_layer_events_uses util config exec files trace platform modules)
set(qel_layer_install_uses util config exec files trace platform modules events)
set(qel_layer_output_uses util config exec files trace platform modules events install)
set(qel_layer_run_uses util config exec files trace platform modules events install)
set(qel_layer_cli_uses util config exec files trace platform modules events install output run)
