# Time-outs longer than the common one, for tests whose work is many launches of the window:
# at a load of 40 to 50 on eight cores each launch took about 45 s, and twenty of them ran
# past the common 900 s. The time-out still only ends a hung test.
set_tests_properties(E2eFlow.RestartsTwentyTimesOnASyncedStore PROPERTIES TIMEOUT 2400)
