import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { App } from '../App';

// Renders the whole page and waits until the saved settings are in and the events are listened to.
export async function renderApp() {
  const user = userEvent.setup();
  render(<App />);
  await screen.findByText(/配置加载成功|加载配置失败/);
  return user;
}

export const logLines = () =>
  within(screen.getByTestId('log'))
    .queryAllByText((_, el) => el?.classList.contains('log-text') ?? false)
    .map((el) => el.textContent);
