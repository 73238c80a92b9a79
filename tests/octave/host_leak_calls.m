function host_leak_calls (rounds)
  % Calls Vantorel along every path it has (success, problems, failed
  % compute, empty list, each kind of refusal, usage), rounds times; run
  % under valgrind by host_leak_test.
  trials = lcg_trials (7, 6, 2000, 40, 3);
  calls = {
    {1000, 2000, trials, 4, 100}
    {1000, 2000, {[10 50 90]}, 4, 100}
    {1000, 2000, {[], []}, 4, 100}
    {1000, 600, trials, 12, 200}
    {1000, 2000, trials, 0, 100}
    {1000, 500, trials, 4, 100}
    {1000, 2000, {}, 4, 100}
    {1000, 2000, {[1 2], [1 NaN]}, 4, 100}
    {1000, 2000, {[1 2], int64([5 2^40])}, 4, 100}
    {1000, 2000, {[1 2], 'abc'}, 4, 100}
    {1000, 2000, {[1 2], [1 2; 3 4]}, 4, 100}
    {1000, 2000, {1, 2; 3, 4}, 4, 100}
    {1000, 2000, [1 2], 4, 100}
    {'a', 2000, trials, 4, 100}
    {1000, NaN, trials, 4, 100}
    {1000, 2000, trials, 4, 100i}
    {1000, 2000, trials, 4}
  };
  count = 0;
  for k = 1:rounds
    for i = 1:numel (calls)
      for nout = [1 4]
        call_vantorel (nout, calls{i}{:});
        count = count + 1;
      end
    end
  end
  printf ('host_leak_calls: %d calls\n', count);
end
