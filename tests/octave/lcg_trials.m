function [trials, state] = lcg_trials (state, count, trial_length, period, jitter)
  % count trials of trial_length samples: one spike per period samples
  % (a rhythm when jitter is small), each moved by a uniform offset in
  % [-jitter, jitter], in random order. Drawn from the Park-Miller
  % generator (exact in doubles), so the trials depend on state alone.
  trials = cell (1, count);
  for k = 1:count
    n = floor ((trial_length - 2 * jitter - 1) / period);
    t = zeros (1, n);
    for j = 1:n
      state = mod (16807 * state, 2147483647);
      t(j) = jitter + (j - 1) * period + round ((2 * state / 2147483647 - 1) * jitter);
    end
    order = zeros (1, n);
    for j = 1:n
      state = mod (16807 * state, 2147483647);
      order(j) = state;
    end
    [~, idx] = sort (order);
    trials{k} = t(idx);
  end
end
