function [u, state] = uniform(state)
% A number in (0, 1) and the generator's next state: Park-Miller, exact in
% doubles, so the examples print the same numbers on every machine.
  state = mod(16807 * state, 2147483647);
  u = state / 2147483647;
end
