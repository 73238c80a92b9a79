function [t, state] = poisson_spikes(state, from, to, rate, fs)
% Sample indices of a Poisson train of rate Hz in [from, to): exponential
% intervals of mean 1 / rate seconds at fs Hz.
  t = [];
  now = from;
  while true
    [u, state] = uniform(state);
    now = now - log(u) * fs / rate;
    if now >= to
      break;
    end
    t(end + 1) = floor(now); %#ok<AGROW>
  end
end
