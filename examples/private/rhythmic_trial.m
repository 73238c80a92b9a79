function [t, state] = rhythmic_trial(state, fs, samples, rhythm_hz, p_fire, jitter_ms, background_hz)
% On each cycle of the rhythm the neuron fires with probability p_fire,
% a few milliseconds off the beat; on top, irregular background spikes.
  t = [];
  period = fs / rhythm_hz;
  for cycle = 0:floor (samples / period) - 1
    [u, state] = uniform (state);
    if (u < p_fire)
      [a, state] = uniform (state);
      [b, state] = uniform (state);
      offset = (a + b - 1) * jitter_ms * fs / 1000;  % triangular, +-jitter
      t(end + 1) = round (cycle * period + period / 2 + offset);
    end
  end
  [t_background, state] = poisson_spikes (state, 0, samples, background_hz, fs);
  t = sort ([t, t_background]);
end
