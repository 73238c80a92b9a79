function [trials, state] = poisson_trials (state, count, trial_length, fs, rate, frequency, depth)
  % count trials of trial_length samples from a neuron whose rate (Hz) is
  % modulated at frequency (Hz): a spike in sample t with probability
  % rate / fs * (1 + depth * sin(2 pi frequency t / fs)); depth 0 is a
  % Poisson neuron. Drawn from the Park-Miller generator (exact in
  % doubles), so the trials depend on state alone.
  t = 0:trial_length - 1;
  p = rate / fs * (1 + depth * sin (2 * pi * frequency * t / fs));
  trials = cell (1, count);
  for k = 1:count
    u = zeros (1, trial_length);
    for j = 1:trial_length
      state = mod (16807 * state, 2147483647);
      u(j) = state / 2147483647;
    end
    trials{k} = t(u < p);
  end
end
