# The capture service (tolvane-capture --serve) and batches side by side,
# as real processes against pages served by the test.
tolvane_add_test(CaptureServiceTest CaptureServiceTest.cpp
  LIBS tolvane_capture_harness DISPLAY TIMEOUT 600)
add_dependencies(CaptureServiceTest tolvane-capture)
# The loop under both: tasks that wait side by side on one thread.
tolvane_add_test(TaskLoopTest TaskLoopTest.cpp LIBS tolvane_host)
# The service under hostile clients and pages: closed and half-sent
# connections under a descriptor limit, a tight-loop page, unread answers,
# clients that leave, the window's measure after other requests.
tolvane_add_test(ServiceFaultTest ServiceFaultTest.cpp
  LIBS tolvane_capture_harness DISPLAY TIMEOUT 600)
add_dependencies(ServiceFaultTest tolvane-capture)
# The service as an operator deploys it: the token, the host policy for
# what pages reach, the JSON form, HEAD and OPTIONS, metrics (promtool) and
# the log line with its request id.
tolvane_add_test(ServiceAccessTest ServiceAccessTest.cpp
  LIBS tolvane_capture_harness PkgConfig::JSON_GLIB DISPLAY TIMEOUT 600)
add_dependencies(ServiceAccessTest tolvane-capture)
# The host policy's decisions as a table, without a network.
tolvane_add_test(HostPolicyTest HostPolicyTest.cpp LIBS tolvane_service)
